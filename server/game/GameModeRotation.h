#pragma once

// The gamemode rotation over the console's "gamemode0".."gamemode15" lines, each "name" or "name
// count" (how many runs in a row it gets), and the gamemode chosen to run next.

#include <cstdint>
#include <optional>
#include <string>

namespace velt {

class Console;

class GameModeRotation {
public:
    explicit GameModeRotation(Console& console) : console_(console) {}

    // The next line of the rotation, wrapping to "gamemode0" after the last or at an empty line;
    // none when "gamemode0" is empty too.
    std::optional<std::string> NextEntry();
    // Null: the rotation's next gamemode (the same one again while it has runs left). 1 when a
    // script file was chosen, else 0 (the choice stays as it was).
    int SetNext(const char* name);
    // Moves on to the rotation's next line and chooses its script, whatever runs the current one
    // has left (the console's "gmx"); false when there is no line or its file is missing.
    bool SetNextFromRotation();
    const std::string& NextPath() const { return nextPath_; }
    int32_t Index() const { return index_; }
    int32_t RepeatsLeft() const { return repeatsLeft_; }
    // The script file the last choice looked for, chosen or not; empty when it found no line.
    const std::string& TriedPath() const { return triedPath_; }

    // Where the rotation stands, to go back to when a choice is not taken after all.
    struct State {
        int32_t index = 0;
        int32_t repeatsLeft = 0;
        bool started = false;
        std::string nextPath;
    };
    State Saved() const { return {index_, repeatsLeft_, started_, nextPath_}; }
    void Restore(const State& state);
    // The line at `index` was chosen but its gamemode cannot run: the next choice moves on from it
    // instead of trying it again and again.
    void MoveOnFrom(int32_t index);

    // The refusal when the rotation has no first gamemode: no "gamemode0" line, or its file missing
    // or unreadable.
    void LogNoFirstGameMode() const;

private:
    Console& console_;
    int32_t index_ = 0;
    int32_t repeatsLeft_ = 0;
    bool started_ = false;
    std::string nextPath_;
    std::string triedPath_;
};

}  // namespace velt
