#include "server/console/ConsoleCommands.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "server/console/Console.h"
#include "server/console/ConsoleHost.h"
#include "server/console/Log.h"
#include "server/runtime/ScriptServices.h"

namespace velt {

char* ConsoleLineTokens::Next() {
    if (cursor_ == nullptr) return nullptr;
    while (*cursor_ == ' ' || *cursor_ == '\t') ++cursor_;
    if (*cursor_ == '\0') return nullptr;
    char* token = cursor_;
    char* blank = std::strpbrk(cursor_, kConsoleBlanks);
    if (blank != nullptr) {
        *blank = '\0';
        cursor_ = blank + 1;
    } else {
        cursor_ += std::strlen(cursor_);
    }
    return token;
}

char* ConsoleLineTokens::Rest() {
    if (cursor_ == nullptr || *cursor_ == '\0') return nullptr;
    char* rest = cursor_;
    cursor_ += std::strlen(cursor_);
    return rest;
}

namespace {

constexpr uint32_t kAdminSayColour = 0x2587CEAA;

// A player id argument. The whole value is range-checked before it is narrowed, so "kick 65536"
// cannot wrap round to player 0, and a word that is no number at all selects nobody.
bool ReadPlayerId(const char* text, uint16_t& id) {
    if (!HasConsoleNumber(text)) return false;
    int32_t value = ParseConsoleInt(text);
    if (value < 0 || value >= kMaxPlayerId) return false;
    id = static_cast<uint16_t>(value);
    return true;
}

// An argument as a message quotes it: without the blanks around it.
std::string Quoted(const char* text) {
    std::string out = text != nullptr ? text : "";
    const size_t first = out.find_first_not_of(kConsoleBlanks);
    if (first == std::string::npos) return {};
    return out.substr(first, out.find_last_not_of(kConsoleBlanks) - first + 1);
}

void LogUsage(const char* form) {
    LogPrintf("Usage:");
    LogPrintf("  %s", form);
}

// The player a kick or a ban names. A line that names nobody says so: silence would pass for a
// kick done. `done` is what would have happened to the player ("kicked", "banned").
bool FindNamedPlayer(ConsoleHost& host, const char* text, const char* usage, const char* done, uint16_t& id) {
    const std::string word = Quoted(text);
    if (word.empty()) {
        LogUsage(usage);
        return false;
    }
    if (!ReadPlayerId(word.c_str(), id)) {
        LogPrintf("'%s' is no player id (0 to %d); nobody is %s.", word.c_str(), int(kMaxPlayerId - 1), done);
        return false;
    }
    if (!host.IsPlayerSlotUsed(id)) {
        LogPrintf("No player has id %d; nobody is %s.", int(id), done);
        return false;
    }
    return true;
}

// The address of a "banip" or "unbanip" line, or why it is none.
bool IsBanAddress(const char* text, const char* usage, const char* nothing) {
    if (text == nullptr) {
        LogUsage(usage);
        return false;
    }
    if (IsValidBanIp(text)) return true;
    LogPrintf("'%s' is no IPv4 address or pattern (four parts, each 0 to 255 or *); %s.", text, nothing);
    return false;
}

void CmdEcho(Console&, ConsoleLineTokens& args) {
    const char* text = args.Rest();
    LogPrintf("%s", text != nullptr ? text : "");
}

void CmdExec(Console& console, ConsoleLineTokens& args) {
    const char* name = args.Next();
    if (name == nullptr) {
        LogPrintf("Usage:");
        LogPrintf("  exec <filename>");
        return;
    }
    console.ExecFile(name);
}

void CmdCmdList(Console&, ConsoleLineTokens&) {
    LogPrintf("Console Commands:");
    for (size_t i = 0; i < kConsoleCommandCount; ++i) {
        const ConsoleCommand& cmd = kConsoleCommands[i];
        LogPrintf("  %s%s", cmd.name, (cmd.flags & CON_CMDFLAG_DEBUG) ? " (DEBUG)" : "");
    }
    LogPrintf("%s", "");
}

void CmdVarList(Console& console, ConsoleLineTokens&) { console.ListVariables(); }

void CmdExit(Console&, ConsoleLineTokens&) { ExitRequested.store(1); }

void CmdKick(Console& console, ConsoleLineTokens& args) {
    ConsoleHost* host = console.Host();
    uint16_t id = 0;
    if (host == nullptr || !FindNamedPlayer(*host, args.Rest(), "kick <player id>", "kicked", id)) return;
    LogPrintf("%s <#%d - %s> has been kicked.", host->GetPlayerName(id).c_str(), id,
              host->GetPlayerIp(id).c_str());
    host->KickPlayer(id);
}

void CmdBan(Console& console, ConsoleLineTokens& args) {
    ConsoleHost* host = console.Host();
    uint16_t id = 0;
    if (host == nullptr || !FindNamedPlayer(*host, args.Next(), "ban <player id>", "banned", id)) return;
    std::string name = host->GetPlayerName(id);
    std::string ip = host->GetPlayerIp(id);
    LogPrintf("%s <#%d - %s> has been banned.", name.c_str(), id, ip.c_str());
    host->AddBan(name.c_str(), ip.c_str(), "CONSOLE BAN");
    host->KickPlayer(id);
}

// The host loads the next gamemode before anything of the running one ends, and says why when it
// cannot: the running one then goes on.
void CmdGmx(Console& console, ConsoleLineTokens&) {
    ConsoleHost* host = console.Host();
    if (host != nullptr && host->SetNextGameModeFromRotation()) GameModeChangePending.store(1);
}

void CmdChangeMode(Console& console, ConsoleLineTokens& args) {
    ConsoleHost* host = console.Host();
    const char* name = args.Rest();
    // Without a name there is nothing to change to (the rotation's own choice is "gmx").
    if (name == nullptr) {
        LogPrintf("Usage:");
        LogPrintf("  changemode <gamemode name>");
        return;
    }
    if (host != nullptr && host->SetNextGameMode(name)) GameModeChangePending.store(1);
}

void CmdSay(Console& console, ConsoleLineTokens& args) {
    ConsoleHost* host = console.Host();
    const char* text = args.Rest();
    if (host == nullptr || text == nullptr) return;
    char message[256];
    std::snprintf(message, sizeof message, "* Admin: %.230s", text);
    host->SendClientMessageToAll(kAdminSayColour, message);
}

void CmdReloadBans(Console& console, ConsoleLineTokens&) {
    if (ConsoleHost* host = console.Host()) host->LoadBanList();
}

void CmdReloadLog(Console&, ConsoleLineTokens&) { OpenLogFile(); }

void CmdPlayers(Console& console, ConsoleLineTokens&) {
    ConsoleHost* host = console.Host();
    if (host == nullptr || host->GetConnectedCount() == 0) return;
    LogPrintf("ID\tName\tPing\tIP");
    for (uint16_t id = 0; id < kMaxPlayerId; ++id) {
        if (!host->IsPlayerSlotUsed(id)) continue;
        LogPrintf("%d\t%s\t%d\t%s", id, host->GetPlayerName(id).c_str(), host->GetPlayerPing(id),
                  host->GetPlayerIp(id).c_str());
    }
}

void CmdBanIp(Console& console, ConsoleLineTokens& args) {
    ConsoleHost* host = console.Host();
    const char* ip = args.Next();
    if (host == nullptr || !IsBanAddress(ip, "banip <address>", "nothing is banned")) return;
    LogPrintf("IP %s has been banned.", ip);
    host->AddBan("NONE", ip, "IP BAN");
}

// A lifted ban goes without a word, as it always did; an unban that leaves the address as it was
// says so, or it would pass for one done.
void CmdUnbanIp(Console& console, ConsoleLineTokens& args) {
    ConsoleHost* host = console.Host();
    const char* ip = args.Next();
    if (host == nullptr || !IsBanAddress(ip, "unbanip <address>", "nothing is unbanned")) return;
    switch (host->RemoveBan(ip)) {
        case UnbanResult::Lifted: break;
        case UnbanResult::NotBanned: LogPrintf("No ban entry bans %s; nothing is unbanned.", ip); break;
        case UnbanResult::StillBanned:
            LogPrintf("%s is still banned by a pattern; unbanip that pattern to lift it.", ip);
            break;
    }
}

// These two commands carry the names of the settings they change, so the settings' own "name
// alone shows the value" never runs for them: they show it themselves, or a tool that sets a
// value and reads it back would be told nothing.
//
// Without a game server (server.cfg runs first) the value waits in the console variable, in the
// form the game server itself writes there, until the game server starts.
void CmdGravity(Console& console, ConsoleLineTokens& args) {
    ConsoleHost* host = console.Host();
    const char* value = args.Next();
    if (value == nullptr) {
        console.ShowVariable("gravity");
        return;
    }
    const float gravity = ParseConsoleFloat(value);
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(gravity));
    if (host != nullptr) {
        host->SetGravity(gravity);
    } else {
        console.SetStringVariable("gravity", text);
        console.MarkStartupWorld(true, false);
    }
    console.NoteValueAsRead("gravity", CON_VARTYPE_FLOAT, value, text, text);
}

void CmdWeather(Console& console, ConsoleLineTokens& args) {
    ConsoleHost* host = console.Host();
    const char* value = args.Next();
    if (value == nullptr) {
        console.ShowVariable("weather");
        return;
    }
    const int32_t read = ParseConsoleInt(value);
    // A weather is one byte: 300 is weather 44, and the note says so.
    const auto weather = static_cast<uint8_t>(read & 0xFF);
    if (host != nullptr) {
        host->SetWeather(weather);
    } else {
        console.SetStringVariable("weather", std::to_string(weather).c_str());
        console.MarkStartupWorld(false, true);
    }
    console.NoteValueAsRead("weather", CON_VARTYPE_INT, value, std::to_string(read), std::to_string(weather));
}

// Loading and unloading echo a lot (init lines, errors); an in-game admin sees only the result.
class AdminEchoPause {
public:
    AdminEchoPause() : saved_(RconAdminId) { RconAdminId = kNoRconAdmin; }
    ~AdminEchoPause() { RconAdminId = saved_; }
    AdminEchoPause(const AdminEchoPause&) = delete;
    AdminEchoPause& operator=(const AdminEchoPause&) = delete;

private:
    uint16_t saved_;
};

FilterScripts* HostFilterScripts(Console& console) {
    ConsoleHost* host = console.Host();
    return host != nullptr ? host->GetFilterScripts() : nullptr;
}

bool LoadFs(FilterScripts& fs, const char* name) {
    AdminEchoPause pause;
    return fs.LoadFilterScript(name);
}

bool UnloadFs(FilterScripts& fs, const char* name) {
    AdminEchoPause pause;
    return fs.UnloadFilterScript(name) != 0;
}

// A failure says why, as the start does for the filterscripts it loads ("No such file or
// directory", "loaded already"). The reload's failure line has always had a stray quote after
// "failed"; log readers match it.
void ReportLoadFailure(const char* name, bool reload, const std::string& why) {
    LogPrintf("  Filterscript '%s.vmb' load failed%s (%s).", name, reload ? "'" : "",
              why.empty() ? "refused" : why.c_str());
}

void LoadAndReport(FilterScripts& fs, const char* name, bool reload) {
    if (LoadFs(fs, name))
        LogPrintf("  Filterscript '%s.vmb' loaded.", name);
    else
        ReportLoadFailure(name, reload, fs.LastLoadNote());
}

void UnloadAndReport(FilterScripts& fs, const char* name) {
    if (UnloadFs(fs, name))
        LogPrintf("  Filterscript '%s.vmb' unloaded.", name);
    else
        LogPrintf("  Filterscript '%s.vmb' unload failed (%s).", name, fs.LastLoadNote().c_str());
}

void CmdLoadFs(Console& console, ConsoleLineTokens& args) {
    FilterScripts* fs = HostFilterScripts(console);
    const char* name = args.Rest();
    if (fs == nullptr || name == nullptr) return;
    LoadAndReport(*fs, name, false);
}

void CmdUnloadFs(Console& console, ConsoleLineTokens& args) {
    FilterScripts* fs = HostFilterScripts(console);
    const char* name = args.Rest();
    if (fs == nullptr || name == nullptr) return;
    UnloadAndReport(*fs, name);
}

void CmdReloadFs(Console& console, ConsoleLineTokens& args) {
    FilterScripts* fs = HostFilterScripts(console);
    const char* name = args.Rest();
    if (fs == nullptr || name == nullptr) return;
    UnloadAndReport(*fs, name);
    // Asked afresh: the unloaded script's exit code may have replaced the host.
    fs = HostFilterScripts(console);
    if (fs != nullptr)
        LoadAndReport(*fs, name, true);
    else
        ReportLoadFailure(name, true, "no filterscript host");
}

}  // namespace

const ConsoleCommand kConsoleCommands[] = {
    {"echo", 0, CmdEcho},
    {"exec", 0, CmdExec},
    {"cmdlist", 0, CmdCmdList},
    {"varlist", 0, CmdVarList},
    {"exit", 0, CmdExit},
    {"kick", 0, CmdKick},
    {"ban", 0, CmdBan},
    {"gmx", 0, CmdGmx},
    {"changemode", 0, CmdChangeMode},
    {"say", 0, CmdSay},
    {"reloadbans", 0, CmdReloadBans},
    {"reloadlog", 0, CmdReloadLog},
    {"players", 0, CmdPlayers},
    {"banip", 0, CmdBanIp},
    {"unbanip", 0, CmdUnbanIp},
    {"gravity", 0, CmdGravity},
    {"weather", 0, CmdWeather},
    {"loadfs", 0, CmdLoadFs},
    {"unloadfs", 0, CmdUnloadFs},
    {"reloadfs", 0, CmdReloadFs},
};
const size_t kConsoleCommandCount = sizeof kConsoleCommands / sizeof kConsoleCommands[0];

}  // namespace velt
