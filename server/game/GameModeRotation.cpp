/*
 * Picks the game mode script to run next from the console variables gamemode0, gamemode1 and so
 * on. Each entry may give a run count, so the same script can be played several times in a row.
 * NextEntry walks the slots and wraps back to gamemode0 at the end or at the first empty slot.
 * SetNext either takes a name outright or follows the rotation with its repeats. Every call
 * records the path it tried in triedPath_, and a choice is stored only when that file exists.
 */
#include "server/game/GameModeRotation.h"

#include <unistd.h>

#include <cassert>
#include <cstdio>

#include "server/console/Console.h"
#include "server/console/ConsoleVariables.h"
#include "server/console/Log.h"
#include "server/shared/PathUtil.h"

namespace velt {

namespace {

// "name" or "name count": the script name and how many runs in a row it gets. A missing count,
// or one that is no positive number, means one run.
void SplitRotationEntry(const std::string& entry, std::string& name, int32_t& count) {
    // Only the first blank splits the entry, so "dm 3" gives the name "dm" and a count of 3.
    size_t blank = entry.find(' ');
    name = entry.substr(0, blank);
    count = 1;
    if (blank == std::string::npos) return;
    const char* rest = entry.c_str() + blank + 1;
    if (HasConsoleNumber(rest)) {
        int32_t value = ParseConsoleInt(rest);
        if (value > 0) count = value;
    }
}

std::string GameModePath(const std::string& name) { return "gamemodes/" + name + ".vmb"; }

}  // namespace

void GameModeRotation::LogNoFirstGameMode() const {
    const char* first = console_.GetStringVariable("gamemode0");
    std::string name;
    int32_t count = 0;
    SplitRotationEntry(first != nullptr ? first : "", name, count);
    if (name.empty()) {
        LogError("I couldn't load any gamemode scripts. Please verify your server.cfg");
        LogError("It needs a gamemode0 line at the very least.");
        return;
    }
    // There is such a line: what is wrong is its file.
    const std::string path = GameModePath(name);
    const RegularFile file = OpenRegularFile(path.c_str());
    // The file is opened only to find out why it fails, so a descriptor that did open is closed
    // straight away.
    if (file.fd >= 0) ::close(file.fd);
    if (file.missing)
        LogError("Unable to start server: gamemode0 is \"%s\", and there is no file '%s'.", first,
                 path.c_str());
    else
        LogError("Unable to start server: gamemode0 is \"%s\", and '%s' cannot be read (%s).", first,
                 path.c_str(), file.failure != nullptr ? file.failure : "it went away");
}

void GameModeRotation::Restore(const State& state) {
    // Copies back the position, remaining repeats and chosen path saved earlier, so the rotation
    // carries on where it stopped.
    index_ = state.index;
    repeatsLeft_ = state.repeatsLeft;
    started_ = state.started;
    nextPath_ = state.nextPath;
}

void GameModeRotation::MoveOnFrom(int32_t index) {
    // The next rotated choice becomes the slot after index, since repeatsLeft_ of 0 stops SetNext
    // from stepping back.
    index_ = index;
    repeatsLeft_ = 0;
    started_ = true;
}

std::optional<std::string> GameModeRotation::NextEntry() {
    auto read = [this](int32_t index) {
        char name[16];
        std::snprintf(name, sizeof name, "gamemode%u", unsigned(index));
        const char* text = console_.GetStringVariable(name);
        return std::string(text != nullptr ? text : "");
    };
    ++index_;
    std::string entry;
    // A slot past the end, or an empty one, wraps to gamemode0. NextEntry returns nothing only
    // when gamemode0 is empty too.
    if (index_ >= 0 && index_ < kGameModeRotationSize) entry = read(index_);
    if (entry.empty()) {
        index_ = 0;
        entry = read(0);
    }
    assert(index_ >= 0 && index_ < kGameModeRotationSize);
    if (entry.empty()) return std::nullopt;
    return entry;
}

int GameModeRotation::SetNext(const char* name) {
    triedPath_.clear();
    if (name != nullptr) {
        std::string path = GameModePath(name);
        // triedPath_ is set before the existence check, so it names the file even when the check
        // fails.
        triedPath_ = path;
        if (!FileExists(path.c_str())) return 0;
        // An explicitly named script cancels any repeats still owed to the rotation's entry.
        repeatsLeft_ = 0;
        nextPath_ = path;
        return 1;
    }
    // The same entry again while it has runs left (and for the very first choice).
    if (repeatsLeft_ != 0 || !started_) --index_;
    std::optional<std::string> entry = NextEntry();
    if (!entry) return 0;
    std::string script;
    int32_t count = 1;
    SplitRotationEntry(*entry, script, count);
    std::string path = GameModePath(script);
    triedPath_ = path;
    if (script.empty() || !FileExists(path.c_str())) return 0;
    if (repeatsLeft_ == 0) repeatsLeft_ = count;
    started_ = true;
    --repeatsLeft_;
    nextPath_ = path;
    return 1;
}

bool GameModeRotation::SetNextFromRotation() {
    triedPath_.clear();
    std::optional<std::string> entry = NextEntry();
    if (!entry) return false;
    std::string name;
    int32_t count = 0;
    SplitRotationEntry(*entry, name, count);
    // The name is passed on through SetNext(name), which resets the repeats, so the entry's count
    // is not applied on this path.
    return SetNext(name.c_str()) != 0;
}

}  // namespace velt
