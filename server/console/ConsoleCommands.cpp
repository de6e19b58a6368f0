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
constexpr LineOutcome kDone = LineOutcome::Done;
constexpr LineOutcome kRefused = LineOutcome::Refused;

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

// A command line without the argument it needs: the usage of the command's row.
LineOutcome Usage(const char* command) {
    LogPrintf("Usage:");
    for (size_t i = 0; i < kConsoleCommandCount; ++i)
        if (std::strcmp(kConsoleCommands[i].name, command) == 0) LogPrintf("  %s", kConsoleCommands[i].usage);
    return kRefused;
}

// The player a kick or a ban names. A line that names nobody says so: silence would pass for a
// kick done. `done` is what would have happened to the player ("kicked", "banned").
bool FindNamedPlayer(ConsoleHost& host, const char* text, const char* command, const char* done,
                     uint16_t& id) {
    const std::string word = Quoted(text);
    if (word.empty()) {
        Usage(command);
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
bool IsBanAddress(const char* text, const char* command, const char* nothing) {
    if (text == nullptr) {
        Usage(command);
        return false;
    }
    if (IsValidBanIp(text)) return true;
    LogPrintf("'%s' is no IPv4 address or pattern (four parts, each 0 to 255 or *); %s.", text, nothing);
    return false;
}

LineOutcome CmdEcho(Console&, ConsoleLineTokens& args) {
    const char* text = args.Rest();
    LogPrintf("%s", text != nullptr ? text : "");
    return kDone;
}

// A file that sets nothing did nothing: each line it ignored was named already, and the whole
// is said once more, or an exec of commands would pass for one done.
LineOutcome CmdExec(Console& console, ConsoleLineTokens& args) {
    const char* name = args.Next();
    if (name == nullptr) return Usage("exec");
    size_t linesRun = 0;
    if (!console.ExecFile(name, nullptr, &linesRun)) return kRefused;
    if (linesRun != 0) return kDone;
    LogPrintf("No line of '%s.cfg' names a setting; nothing is set.", name);
    return kRefused;
}

LineOutcome CmdCmdList(Console&, ConsoleLineTokens&) {
    LogPrintf("Console Commands:");
    for (size_t i = 0; i < kConsoleCommandCount; ++i) {
        const ConsoleCommand& cmd = kConsoleCommands[i];
        LogPrintf("  %s%s", cmd.name, (cmd.flags & CON_CMDFLAG_DEBUG) ? " (DEBUG)" : "");
    }
    LogPrintf("%s", "");
    return kDone;
}

LineOutcome CmdVarList(Console& console, ConsoleLineTokens&) {
    console.ListVariables();
    return kDone;
}

LineOutcome CmdExit(Console&, ConsoleLineTokens&) {
    ExitRequested.store(1);
    return kDone;
}

LineOutcome CmdKick(Console& console, ConsoleLineTokens& args) {
    ConsoleHost* host = console.Host();
    uint16_t id = 0;
    if (host == nullptr || !FindNamedPlayer(*host, args.Rest(), "kick", "kicked", id)) return kRefused;
    LogPrintf("%s <#%d - %s> has been kicked.", host->GetPlayerName(id).c_str(), id,
              host->GetPlayerIp(id).c_str());
    host->KickPlayer(id);
    return kDone;
}

LineOutcome CmdBan(Console& console, ConsoleLineTokens& args) {
    ConsoleHost* host = console.Host();
    uint16_t id = 0;
    if (host == nullptr || !FindNamedPlayer(*host, args.Next(), "ban", "banned", id)) return kRefused;
    std::string name = host->GetPlayerName(id);
    std::string ip = host->GetPlayerIp(id);
    LogPrintf("%s <#%d - %s> has been banned.", name.c_str(), id, ip.c_str());
    host->AddBan(name.c_str(), ip.c_str(), "CONSOLE BAN");
    host->KickPlayer(id);
    return kDone;
}

// The host loads the next gamemode before anything of the running one ends, and says why when it
// cannot: the running one then goes on.
LineOutcome CmdGmx(Console& console, ConsoleLineTokens&) {
    ConsoleHost* host = console.Host();
    if (host == nullptr || !host->SetNextGameModeFromRotation()) return kRefused;
    GameModeChangePending.store(1);
    return kDone;
}

LineOutcome CmdChangeMode(Console& console, ConsoleLineTokens& args) {
    ConsoleHost* host = console.Host();
    const char* name = args.Rest();
    // Without a name there is nothing to change to (the rotation's own choice is "gmx").
    if (name == nullptr) return Usage("changemode");
    if (host == nullptr || !host->SetNextGameMode(name)) return kRefused;
    GameModeChangePending.store(1);
    return kDone;
}

LineOutcome CmdSay(Console& console, ConsoleLineTokens& args) {
    ConsoleHost* host = console.Host();
    const char* text = args.Rest();
    if (text == nullptr) return Usage("say");
    if (host == nullptr) return kRefused;
    char message[256];
    std::snprintf(message, sizeof message, "* Admin: %.230s", text);
    host->SendClientMessageToAll(kAdminSayColour, message);
    return kDone;
}

// A file that cannot be read is said by the ban list itself; the list is read again either way.
LineOutcome CmdReloadBans(Console& console, ConsoleLineTokens&) {
    ConsoleHost* host = console.Host();
    if (host == nullptr) return kRefused;
    host->LoadBanList();
    return kDone;
}

LineOutcome CmdReloadLog(Console&, ConsoleLineTokens&) { return OpenLogFile() ? kDone : kRefused; }

LineOutcome CmdPlayers(Console& console, ConsoleLineTokens&) {
    ConsoleHost* host = console.Host();
    if (host == nullptr) return kRefused;
    if (host->GetConnectedCount() == 0) return kDone;
    LogPrintf("ID\tName\tPing\tIP");
    for (uint16_t id = 0; id < kMaxPlayerId; ++id) {
        if (!host->IsPlayerSlotUsed(id)) continue;
        LogPrintf("%d\t%s\t%d\t%s", id, host->GetPlayerName(id).c_str(), host->GetPlayerPing(id),
                  host->GetPlayerIp(id).c_str());
    }
    return kDone;
}

LineOutcome CmdBanIp(Console& console, ConsoleLineTokens& args) {
    ConsoleHost* host = console.Host();
    const char* ip = args.Next();
    if (host == nullptr || !IsBanAddress(ip, "banip", "nothing is banned")) return kRefused;
    LogPrintf("IP %s has been banned.", ip);
    host->AddBan("NONE", ip, "IP BAN");
    return kDone;
}

// A lifted ban goes without a word, as it always did. An unban that leaves the address banned
// says which entry still bans it, whether it removed one of its own or none: silence would pass
// for the address let in.
LineOutcome CmdUnbanIp(Console& console, ConsoleLineTokens& args) {
    ConsoleHost* host = console.Host();
    const char* ip = args.Next();
    if (host == nullptr || !IsBanAddress(ip, "unbanip", "nothing is unbanned")) return kRefused;
    const Unban unban = host->RemoveBan(ip);
    const char* by = unban.stillBannedBy.c_str();
    if (unban.removed) {
        if (!unban.stillBannedBy.empty())
            LogPrintf("The ban entry %s is removed, but %s still bans that address; unbanip %s to lift it.",
                      ip, by, by);
        return kDone;
    }
    if (unban.stillBannedBy.empty())
        LogPrintf("No ban entry bans %s; nothing is unbanned.", ip);
    else
        LogPrintf(
            "No ban entry reads %s, but %s bans that address; unbanip %s to lift it. Nothing is unbanned.",
            ip, by, by);
    return kRefused;
}

// These two commands carry the names of the settings they change, so the settings' own "name
// alone shows the value" never runs for them: they show it themselves, or a tool that sets a
// value and reads it back would be told nothing.
//
// Without a game server (server.cfg runs first) the value waits in the console variable, in the
// form the game server itself writes there, until the game server starts.
LineOutcome CmdGravity(Console& console, ConsoleLineTokens& args) {
    ConsoleHost* host = console.Host();
    const char* value = args.Next();
    if (value == nullptr) {
        console.ShowVariable("gravity");
        return kDone;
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
    return kDone;
}

LineOutcome CmdWeather(Console& console, ConsoleLineTokens& args) {
    ConsoleHost* host = console.Host();
    const char* value = args.Next();
    if (value == nullptr) {
        console.ShowVariable("weather");
        return kDone;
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
    return kDone;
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
LineOutcome ReportLoadFailure(const char* name, bool reload, const std::string& why) {
    LogPrintf("  Filterscript '%s.vmb' load failed%s (%s).", name, reload ? "'" : "",
              why.empty() ? "refused" : why.c_str());
    return kRefused;
}

LineOutcome LoadAndReport(FilterScripts& fs, const char* name, bool reload) {
    if (!LoadFs(fs, name)) return ReportLoadFailure(name, reload, fs.LastLoadNote());
    LogPrintf("  Filterscript '%s.vmb' loaded.", name);
    return kDone;
}

LineOutcome ReportUnloadFailure(const char* name, const std::string& why) {
    LogPrintf("  Filterscript '%s.vmb' unload failed (%s).", name, why.c_str());
    return kRefused;
}

LineOutcome UnloadAndReport(FilterScripts& fs, const char* name) {
    if (!UnloadFs(fs, name)) return ReportUnloadFailure(name, fs.LastLoadNote());
    LogPrintf("  Filterscript '%s.vmb' unloaded.", name);
    return kDone;
}

LineOutcome CmdLoadFs(Console& console, ConsoleLineTokens& args) {
    FilterScripts* fs = HostFilterScripts(console);
    const char* name = args.Rest();
    if (name == nullptr) return Usage("loadfs");
    if (fs == nullptr) return ReportLoadFailure(name, false, "no filterscript host");
    return LoadAndReport(*fs, name, false);
}

LineOutcome CmdUnloadFs(Console& console, ConsoleLineTokens& args) {
    FilterScripts* fs = HostFilterScripts(console);
    const char* name = args.Rest();
    if (name == nullptr) return Usage("unloadfs");
    if (fs == nullptr) return ReportUnloadFailure(name, "no filterscript host");
    return UnloadAndReport(*fs, name);
}

// What counts is the load: a reload that unloaded the script and could not load it again has left
// the server without it.
LineOutcome CmdReloadFs(Console& console, ConsoleLineTokens& args) {
    FilterScripts* fs = HostFilterScripts(console);
    const char* name = args.Rest();
    if (name == nullptr) return Usage("reloadfs");
    if (fs == nullptr) return ReportLoadFailure(name, true, "no filterscript host");
    UnloadAndReport(*fs, name);
    // Asked afresh: the unloaded script's exit code may have replaced the host.
    fs = HostFilterScripts(console);
    if (fs == nullptr) return ReportLoadFailure(name, true, "no filterscript host");
    return LoadAndReport(*fs, name, true);
}

}  // namespace

// The meanings are the commands reference (docs/commands.md); velt-reference prints it from here.
const ConsoleCommand kConsoleCommands[] = {
    {"echo", 0, CmdEcho, "echo <text>",
     "Logs the text as it is, an empty line without one; the remote console gets it back as its answer"},
    {"exec", 0, CmdExec, "exec <filename>",
     "Runs the settings of <filename>.cfg in the server's working directory (the name is given without "
     "`.cfg`, which exec adds): each line that names a setting sets it, as a line of server.cfg does, and "
     "every other line, a command among them, is ignored with a line in the log that names it. Refused "
     "when the file is missing, is no regular file or holds more than 1 MiB, and when no line of it names "
     "a setting"},
    {"cmdlist", 0, CmdCmdList, "cmdlist", "Lists the console commands"},
    {"varlist", 0, CmdVarList, "varlist",
     "Lists every setting with its value and type, and whether it is read-only or a rule of the query "
     "rules reply ([settings.md](settings.md) describes them)"},
    {"exit", 0, CmdExit, "exit",
     "Shuts the server down in order, as a stop signal does: every script's exit public runs"},
    {"kick", 0, CmdKick, "kick <player id>",
     "Kicks the player of that id (`players` lists them) and logs his name and address. Refused for an "
     "id no connected player has"},
    {"ban", 0, CmdBan, "ban <player id>",
     "Bans the address of the player of that id, in force and with a line in velt.ban (reason "
     "\"CONSOLE BAN\"), and kicks him. Refused for an id no connected player has"},
    {"gmx", 0, CmdGmx, "gmx",
     "Changes to the next gamemode of the rotation (gamemode0 to gamemode15) once it has loaded; for "
     "about 12 seconds the server then answers no query. Refused, with the reason, when it cannot be "
     "loaded: the running gamemode goes on"},
    {"changemode", 0, CmdChangeMode, "changemode <gamemode name>",
     "Changes to gamemodes/<name>.vmb once it has loaded, as gmx does. Refused, with the reason, when it "
     "cannot be loaded"},
    {"say", 0, CmdSay, "say <text>",
     "Sends every player the line \"* Admin: <text>\" (the text cut to 230 characters)"},
    {"reloadbans", 0, CmdReloadBans, "reloadbans",
     "Reads velt.ban again, as the signal USR2 does: the bans in force become those of the file (none "
     "when it is missing), and every other one ends, a script's block of an address among them"},
    {"reloadlog", 0, CmdReloadLog, "reloadlog",
     "Closes and reopens server_log.txt, as the signals USR1 and HUP do, for log rotation. Refused when it "
     "cannot be opened"},
    {"players", 0, CmdPlayers, "players",
     "Lists the connected players, one line each: id, name, ping and address; nothing while nobody is "
     "connected"},
    {"banip", 0, CmdBanIp, "banip <address>",
     "Bans an IPv4 address or a pattern of four parts separated by dots, each 0 to 255 or *, in force "
     "and with a line in velt.ban. A * takes in everything from its place on: 10.0.*.* bans 10.0.0.0 "
     "to 10.0.255.255. 127.0.0.1 is never banned: the server's bots connect from there"},
    {"unbanip", 0, CmdUnbanIp, "unbanip <address>",
     "Removes the ban entry of exactly that text, address or pattern, in force and from velt.ban. An "
     "address that a pattern takes in stays banned until the pattern itself is removed: the answer names "
     "the entry that still bans it. Refused when no entry of that text exists"},
    {"gravity", 0, CmdGravity, "gravity [value]",
     "Shows the gravity setting, or sets it for every player at once (a number)"},
    {"weather", 0, CmdWeather, "weather [value]",
     "Shows the weather setting, or sets it for every player at once (a whole number; its lowest byte "
     "counts, so 300 is 44)"},
    {"loadfs", 0, CmdLoadFs, "loadfs <filterscript name>",
     "Loads filterscripts/<name>.vmb and runs its OnFilterScriptInit. Refused, with the reason, when it "
     "cannot be loaded (no such file, a refused image, loaded already)"},
    {"unloadfs", 0, CmdUnloadFs, "unloadfs <filterscript name>",
     "Runs the filterscript's OnFilterScriptExit and unloads it. Refused when no filterscript of that "
     "name is loaded"},
    {"reloadfs", 0, CmdReloadFs, "reloadfs <filterscript name>",
     "Unloads the filterscript when it is loaded, then loads it again from its file. Refused, with the "
     "reason, when it cannot be loaded"},
};
const size_t kConsoleCommandCount = sizeof kConsoleCommands / sizeof kConsoleCommands[0];

}  // namespace velt
