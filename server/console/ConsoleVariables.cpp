/*
 * Registers the server's console settings, binding numeric ones to ServerSettings fields and
 * giving string ones their default text, and attaches the meaning and bounds that the settings
 * reference prints. Each change callback either comes from the caller, clamps its field into a
 * range, or republishes the log settings. LockStartupVariables then marks the settings used only
 * at start as read-only, and RegisterDerivedServerVariables adds read-only rule strings computed
 * from the settings. The world-time setting is registered once, by whichever caller comes first.
 */
#include "server/console/ConsoleVariables.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "server/console/Console.h"
#include "server/console/Log.h"

namespace velt {

namespace {

// The settings reference's side of a row: what the setting does and, where a change callback or
// the start holds it to bounds, those bounds.
void Describe(ConsoleVariable* var, const char* meaning, std::optional<SettingRange> range = std::nullopt) {
    // A registration that yields no variable gets no description, so the chained calls below need
    // no check of their own.
    if (var == nullptr) return;
    var->meaning = meaning;
    var->range = range;
}

// The change callback of a setting whose only rule is its range. The console then logs the value
// the line wrote beside the one held, with the line's place in the configuration file.
ConsoleChangeCallback HeldIn(int32_t& value, SettingRange range) {
    // The lambda holds a reference to the field, so the ServerSettings given to
    // RegisterServerVariables must outlive the console. With range {1, 10}, a written 15 is held
    // at 10 and a written -3 at 1.
    return [&value, range] { value = std::clamp(value, range.low, range.high); };
}

}  // namespace

// Each call rereads all three settings and hands them to the log together, so a change to one also
// re-sends the other two.
void PublishLogSettings(const Console& console) {
    const char* format = console.GetStringVariable("logtimeformat");
    // A missing logtimeformat is passed as an empty format rather than null, and both bools are
    // reduced to true or false.
    LogAttachConsole(&console, console.GetBoolVariable("output") != 0,
                     console.GetBoolVariable("timestamp") != 0, format != nullptr ? format : "");
}

// Each numeric setting is bound to a field of s by address, so console lines write s directly and
// the server reads it without a lookup.
void RegisterServerVariables(Console& c, ServerSettings& s, const ServerVariableCallbacks& cb) {
    // Runs at registration too, when the variable is not in the map yet; the final publish at the
    // end of this function covers that.
    ConsoleChangeCallback publishLog = [&c] { PublishLogSettings(c); };

    // announce has no change callback, so a console line only rewrites s.announce.
    Describe(c.AddVariable("announce", CON_VARTYPE_BOOL, 0, &s.announce),
             "Runs the outside \"announce\" program every 300 s, which lists the server publicly");
    // The reference shows the counts a start accepts: a value below 1 is kept as written for the
    // start to refuse, rather than raised to a bound.
    Describe(
        c.AddVariable("maxplayers", CON_VARTYPE_INT, 0, &s.maxPlayers, cb.maxPlayers),
        "Most players connected at once, bots included; above 1000 it becomes 1000, below 1 the start is "
        "refused",
        SettingRange{1, kMaxPlayersRange.high});
    // Here the published bounds and the clamp use the same constant, so the reference and the held
    // value agree. maxplayers above leaves its rule to cb.maxPlayers and publishes a low of 1.
    Describe(c.AddVariable("mtu", CON_VARTYPE_INT, 0, &s.mtu, HeldIn(s.mtu, kMtuRange)),
             "Largest datagram the transport sends, in bytes", kMtuRange);
    // No change callback is given, so kPortRange reaches only the reference, and a console line's
    // value is stored as read.
    Describe(c.AddVariable("port", CON_VARTYPE_INT, 0, &s.port),
             "UDP port of the game, the query protocol and the remote console", kPortRange);
    Describe(c.AddVariable("lanmode", CON_VARTYPE_BOOL, 0, &s.lanMode),
             "Tells joining clients that the server runs on a local network; read once, when the server "
             "starts");
    Describe(c.AddVariable("query", CON_VARTYPE_BOOL, 0, &s.query),
             "Answers the query protocol on the game port (information, rules, player lists)");
    Describe(c.AddVariable("rcon", CON_VARTYPE_BOOL, 0, &s.rcon),
             "Accepts remote-console commands through the query protocol (query must be 1 too)");
    Describe(c.AddVariable("logqueries", CON_VARTYPE_BOOL, 0, &s.logQueries),
             "Logs every query as \"[query:<opcode>] from <address>\"");
    // stream_rate and stream_distance take the caller's callbacks; their bounds are published from
    // the shared constants.
    Describe(c.AddVariable("stream_rate", CON_VARTYPE_INT, 0, &s.streamRate, cb.streamRate),
             "Milliseconds between the passes that stream players, vehicles and the rest to each player",
             kStreamRateRange);
    Describe(c.AddVariable("stream_distance", CON_VARTYPE_FLOAT, 0, &s.streamDistance, cb.streamDistance),
             "How far from a player others, vehicles, objects and the rest are streamed to him",
             kStreamDistanceRange);
    // The value is clamped on every console change, and also once at registration, since the
    // change callback runs then too.
    Describe(c.AddVariable("sleep", CON_VARTYPE_INT, 0, &s.sleep, HeldIn(s.sleep, kSleepRange)),
             "Milliseconds the main loop sleeps after each pass. 0 is allowed but never sleeps: even an idle "
             "server then keeps a whole processor core busy",
             kSleepRange);
    Describe(c.AddVariable("maxnpc", CON_VARTYPE_INT, 0, &s.maxNpc, HeldIn(s.maxNpc, kMaxNpcRange)),
             "Most bots connected at once; bots are admitted from the server's own machine only",
             kMaxNpcRange);
    // onfoot_rate, incar_rate and weapon_rate have no callback; LockStartupVariables later makes
    // them read-only.
    Describe(c.AddVariable("onfoot_rate", CON_VARTYPE_INT, 0, &s.onFootRate),
             "Milliseconds between a client's on-foot updates, sent to clients as they join");
    Describe(c.AddVariable("incar_rate", CON_VARTYPE_INT, 0, &s.inCarRate),
             "Milliseconds between a client's driver updates, sent to clients as they join");
    Describe(c.AddVariable("weapon_rate", CON_VARTYPE_INT, 0, &s.weaponRate),
             "Milliseconds between a client's aim updates while firing, sent to clients as they join");
    Describe(c.AddVariable("chatlogging", CON_VARTYPE_INT, 0, &s.chatLogging),
             "Logs chat lines (\"[chat]\") and name changes when not 0");
    // Ties the figures in the output text to the log constants: if either size changes, the build
    // stops until the text is updated. The figures are 2,048 - 1 = 2,047 bytes of text, plus the
    // 11-byte default stamp for 2,058, or plus up to 256 bytes of stamp for 2,303.
    static_assert(kLogLineSize == 2048 && kLogTimeSize == 256,
                  "the output row below gives the longest log line");
    // output and timestamp share publishLog, so a change to either is passed to the log at once.
    Describe(
        c.AddVariable("output", CON_VARTYPE_BOOL, 0, &s.output, publishLog),
        "Echoes every log line to standard output. A log line holds at most 2,047 bytes (the log's limit "
        "of 2,048, the text's end included): a longer one, a script's `print` of a long text say, is cut "
        "there, in the log file as on standard output. The count is of the text alone, a control byte "
        "from a player, a script or a file counted as the characters that show it (`\\n`, `\\x1b`): "
        "in the log file the time stamp comes before the text, so a cut line there is 2,058 bytes long "
        "with the default logtimeformat (`[12:00:00] `, 11 bytes), and at most 2,303 with a longer one");
    Describe(c.AddVariable("timestamp", CON_VARTYPE_BOOL, 0, &s.timestamp, publishLog),
             "Puts the logtimeformat time before every line of the log file");
    // String settings have no storage in s: the console owns their text, and readers fetch it by
    // name.
    Describe(c.AddStringVariable("bind", 0, ""),
             "Local address the server listens on; empty for every address");
    Describe(c.AddStringVariable("password", 0, "", cb.password),
             "Join password; empty, or beginning with \"0\", for none");
    Describe(c.AddStringVariable("hostname", 0, "VELT Server"), "Server name in the query information");
    Describe(c.AddStringVariable("language", 0, ""), "Language in the query information");
    Describe(c.AddStringVariable("mapname", CON_VARFLAG_RULE, "Corvessa"),
             "Name of the map, for server lists");
    Describe(c.AddStringVariable("weburl", CON_VARFLAG_RULE, "www.velt-server.example"),
             "Web address of the server, for server lists");
    Describe(c.AddStringVariable("rcon_password", 0, kDefaultRconPassword),
             "Password of the remote console; the server refuses to start with the shipped default");
    // Gravity is stored as text, not a float: ReadConsoleValue reads any value as Whole for a
    // string variable, so a line such as gravity abc is not refused as a number.
    Describe(c.AddStringVariable("gravity", 0, "0.008"),
             "World gravity sent to clients; a console line such as `gravity 0.01` and SetGravity set it for "
             "every player at once");
    // The rule flag puts FormatConsoleValue's text of this setting into the query rules reply.
    Describe(
        c.AddStringVariable("weather", CON_VARFLAG_RULE, "10"),
        "World weather sent to clients; a console line such as `weather 7` and SetWeather set it for "
        "every player at once. Until then players get weather 1 while the query rules publish this value "
        "(10 by default), and each gamemode start puts the world back to weather 1 and leaves this value "
        "as it was; a weather line in server.cfg sets the first gamemode's weather");
    Describe(c.AddStringVariable("gamemodetext", 0, "Unknown"),
             "Gamemode name in the query information (scripts set it with SetGameModeText)");
    // filterscripts and plugins are made read-only by LockStartupVariables, so only server.cfg
    // lines before that take effect.
    Describe(c.AddStringVariable("filterscripts", 0, ""),
             "Filterscripts loaded at start from filterscripts/<name>.vmb, names separated by blanks");
    Describe(
        c.AddStringVariable("plugins", 0, ""),
        "Plugins loaded at start from plugins/, names separated by blanks. A name is the file's name as it "
        "is, `.so` included: `plugins mine.so` loads plugins/mine.so, and `plugins mine` looks for a file "
        "plugins/mine, which the server does not add `.so` to");
    Describe(c.AddStringVariable("nosign", 0, ""),
             "Plugins to exempt from signature checks; the loader checks no signatures");
    Describe(c.AddStringVariable("logtimeformat", 0, "[%H:%M:%S]", publishLog),
             "strftime format of the time before each line of the log file");
    // The three flood limits and playertimeout are each clamped by HeldIn to their own range, the
    // same range the reference prints.
    Describe(c.AddVariable("messageholelimit", CON_VARTYPE_INT, 0, &s.messageHoleLimit,
                           HeldIn(s.messageHoleLimit, kMessageHoleLimitRange)),
             "Flood limit: widest gap in a client's message numbers, and most of its messages held back "
             "waiting for a missing one. Past it, a connected client's datagram is dropped and counted "
             "(logged as \"[warning] client exceeded 'messageholelimit'\" or \"Too many out-of-order "
             "messages\", repeats folded), and the client stays connected. A sender whose connection is not "
             "yet set up gets its address refused for 60 s (in memory; when a player is connected from that "
             "address, only the sender's connection attempt ends)",
             kMessageHoleLimitRange);
    Describe(
        c.AddVariable("messageslimit", CON_VARTYPE_INT, 0, &s.messagesLimit,
                      HeldIn(s.messagesLimit, kMessagesLimitRange)),
        "Flood limit: most messages a second from one client. Past it, a connected client's datagram is "
        "dropped from that message on and counted (unacknowledged, so a client that resends sends it "
        "again; logged as \"[warning] client exceeded 'messageslimit'\", repeats folded), and the client "
        "stays connected. A sender whose connection is not yet set up gets its address refused for 60 s "
        "(in memory; when a player is connected from that address, only the sender's connection attempt "
        "ends)",
        kMessagesLimitRange);
    Describe(
        c.AddVariable("ackslimit", CON_VARTYPE_INT, 0, &s.acksLimit, HeldIn(s.acksLimit, kAcksLimitRange)),
        "Flood limit: most acknowledgements a second from one client. Past it, a connected client's further "
        "acknowledgements in that datagram are dropped and counted (its messages are still read; logged as "
        "\"[warning] client exceeded 'ackslimit'\", repeats folded), and the client stays connected. A "
        "sender whose connection is not yet set up gets its address refused for 60 s (in memory; when a "
        "player is connected from that address, only the sender's connection attempt ends)",
        kAcksLimitRange);
    Describe(
        c.AddVariable("playertimeout", CON_VARTYPE_INT, 0, &s.playerTimeout,
                      HeldIn(s.playerTimeout, kPlayerTimeoutRange)),
        "Milliseconds without a datagram from a client before its connection is dropped; a change applies "
        "to the connections made after it",
        kPlayerTimeoutRange);
    // minconnectiontime and the settings after it, up to useartwork, have no callback and no
    // published range, so their values are stored as read.
    Describe(c.AddVariable("minconnectiontime", CON_VARTYPE_INT, 0, &s.minConnectionTime),
             "Milliseconds that must pass between two accepted connection requests (0: no limit)");
    Describe(c.AddVariable("myriad", CON_VARTYPE_BOOL, 0, &s.myriad), "Not used");
    Describe(c.AddVariable("lagcompmode", CON_VARTYPE_INT, 0, &s.lagCompMode),
             "Lag compensation sent to clients (0 off)");
    Describe(c.AddVariable("connseedtime", CON_VARTYPE_INT, 0, &s.connSeedTime),
             "Milliseconds between new seeds of the connection cookies");
    Describe(c.AddVariable("db_logging", CON_VARTYPE_INT, 0, &s.dbLogging),
             "Logs the errors of the script database natives when not 0");
    Describe(c.AddVariable("db_log_queries", CON_VARTYPE_INT, 0, &s.dbLogQueries),
             "Logs every query of the script database natives when not 0");
    Describe(
        c.AddVariable("conncookies", CON_VARTYPE_INT, 0, &s.connCookies),
        "Answers a connection request with a cookie first, so a request from a forged address gets nowhere");
    Describe(c.AddVariable("cookielogging", CON_VARTYPE_INT, 0, &s.cookieLogging),
             "Logs the connection cookie exchanges when not 0");
    Describe(c.AddVariable("useartwork", CON_VARTYPE_BOOL, 0, &s.useArtwork),
             "Serves the custom models of artpath to clients that lack them");
    Describe(c.AddStringVariable("artpath", 0, "models"),
             "Directory of the custom models and of their list, artconfig.txt");
    // The game server's rule, registered here already so that server.cfg can set it as the console
    // does later; every gamemode starts at this hour.
    RegisterWorldTimeVariable(c, 12);
    // Names run from gamemode0 to gamemode followed by kGameModeRotationSize - 1. The 16-byte
    // buffer holds "gamemode" plus up to seven digits and the terminator. Only i == 0 gets the
    // text for the first entry.
    for (int i = 0; i < kGameModeRotationSize; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "gamemode%u", static_cast<unsigned>(i));
        Describe(
            c.AddStringVariable(name, 0, ""),
            i == 0
                ? "First gamemode of the rotation, \"<name> <count>\": gamemodes/<name>.vmb, played <count> "
                  "times in a row"
                : "Next gamemode of the rotation, as gamemode0; the first empty one sends the rotation back "
                  "to gamemode0");
    }
    PublishLogSettings(c);
}

// Marks the settings that take effect only while the server starts, so a later console line can
// show them but not set them. Names are matched as spelled against the settings registered above.
void LockStartupVariables(Console& console) {
    static constexpr const char* kStartupOnly[] = {
        "maxplayers",  "mtu",        "bind",        "port",          "filterscripts", "plugins",    "nosign",
        "onfoot_rate", "incar_rate", "weapon_rate", "logtimeformat", "lagcompmode",   "useartwork", "artpath",
    };
    for (const char* name : kStartupOnly) console.SetVariableFlags(name, CON_VARFLAG_READONLY);
    // The game server reads it once as it starts: a later change would reach nobody.
    console.SetVariableFlags("lanmode", CON_VARFLAG_READONLY);
}

void RegisterDerivedServerVariables(Console& console, const ServerSettings& s) {
    // Read-only, so no console line sets them, and rules, so they appear in the query rules reply;
    // kFlags is 2 | 4 = 6.
    constexpr int32_t kFlags = CON_VARFLAG_READONLY | CON_VARFLAG_RULE;
    // Computed once from s as this runs, so a later change to lagcompmode or useartwork leaves
    // these texts unchanged. Example: lagCompMode 1 gives "On", and 0 or -1 gives "Off".
    Describe(console.AddStringVariable("lagcomp", kFlags, s.lagCompMode > 0 ? "On" : "Off"),
             "\"On\" when lagcompmode is above 0, else \"Off\"");
    Describe(console.AddStringVariable("artwork", kFlags, s.useArtwork ? "Yes" : "No"),
             "\"Yes\" when useartwork is 1, else \"No\"");
    Describe(console.AddStringVariable("version", kFlags, kServerVersion), "The server's version");
}

// A later call with another hour leaves the registered text untouched, so the first registration
// fixes the default.
void RegisterWorldTimeVariable(Console& console, int hour) {
    // Registered by the start already: a server.cfg line may have set the text since.
    if (console.FindVariable("worldtime") != nullptr) return;
    char text[16];
    // Example: hour 12 gives "12:00" and hour 7 gives "07:00"; the minutes are always 00.
    std::snprintf(text, sizeof text, "%02d:%02d", hour, 0);
    // Only the rule flag is set, so console lines may rewrite this text.
    Describe(console.AddStringVariable("worldtime", CON_VARFLAG_RULE, text),
             "The world's hour as \"HH:00\", as SetWorldTime last set it (12:00 before); writing it changes "
             "this text and nothing else, from the console as in server.cfg, and a gamemode start puts the "
             "world's hour back to 12 and leaves this text as it was");
}

}  // namespace velt
