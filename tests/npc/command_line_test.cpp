// The bot's command line: how the joined arguments are scanned into the five values, what makes a
// line unusable, and the join password taken from the environment.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "npc/NpcCommandLine.h"
#include "server/shared/JoinTerms.h"

namespace velt {
namespace {

struct Case {
    std::vector<std::string> args;
    std::string host, port, name, mode, password;
};

NpcCommandLine Parse(const std::vector<std::string>& args, std::string* joined = nullptr) {
    std::vector<const char*> argv{"velt-npc"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    char line[kNpcCommandLineMax + 1];
    JoinNpcArguments(int(argv.size()), argv.data(), line, sizeof line);
    if (joined != nullptr) *joined = line;
    NpcCommandLine out;
    ParseNpcCommandLine(line, out);
    return out;
}

TEST(NpcCommandLine, ScansTheJoinedArguments) {
    const Case cases[] = {
        {{"-h", "127.0.0.1", "-p", "7777", "-n", "Bot", "-m", "idle"},
         "127.0.0.1",
         "7777",
         "Bot",
         "idle",
         ""},
        {{"/n", "Bot"}, "", "", "Bot", "", ""},
        {{"-n", "Bot-1"}, "", "", "Bot", "", ""},
        {{"-x", "5", "-n", "Bot"}, "", "", "Bot", "", ""},
        {{"-z", "secret", "-m", "walker"}, "", "", "", "walker", "secret"},
        // Values need no blank after the letter; the last of two wins.
        {{"-nFirst", "-n", "Second"}, "", "", "Second", "", ""},
        // A letter without a value gives the empty text, also when the next option follows at once.
        {{"-h", "-p", "8192"}, "", "8192", "", "", ""},
        {{"-n"}, "", "", "", "", ""},
        // '/' ends a value: a path cannot sneak into the script name.
        {{"-m", "../../etc/x"}, "", "", "", "..", ""},
        // Arguments may carry several words.
        {{"-h 10.0.0.1 -p 9"}, "10.0.0.1", "9", "", "", ""},
        {{}, "", "", "", "", ""},
    };
    for (const Case& c : cases) {
        std::string joined;
        const NpcCommandLine o = Parse(c.args, &joined);
        SCOPED_TRACE("line: [" + joined + "]");
        EXPECT_EQ(o.host, c.host);
        EXPECT_EQ(o.port, c.port);
        EXPECT_EQ(o.name, c.name);
        EXPECT_EQ(o.mode, c.mode);
        EXPECT_EQ(o.password, c.password);
    }
}

TEST(NpcCommandLine, JoinedLineEndsInABlankAndIsBounded) {
    std::string joined;
    Parse({"-n", "Bot"}, &joined);
    EXPECT_EQ(joined, "-n Bot ");
    Parse({}, &joined);
    EXPECT_EQ(joined, "");

    // Far more than the line holds: cut at 1023 characters, never past the buffer.
    std::vector<std::string> many(400, "-n");
    many.push_back("Late");
    Parse(many, &joined);
    EXPECT_EQ(joined.size(), kNpcCommandLineMax);
}

TEST(NpcCommandLine, LongValueKeepsItsFirst256Characters) {
    const std::string longName(1000, 'a');
    const NpcCommandLine o = Parse({"-m", longName, "-n", "Bot"});
    EXPECT_EQ(std::string(o.mode), std::string(kNpcOptionMax, 'a'));
    EXPECT_EQ(std::string(o.name), "Bot");
}

TEST(NpcCommandLine, AnUnusableLineNamesItsFirstProblem) {
    const std::vector<std::string> full = {"-h", "127.0.0.1", "-p", "7777", "-n", "Bot", "-m", "idle"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = full;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    const struct {
        std::vector<std::string> args;
        std::string problem;
    } cases[] = {
        {full, ""},
        {with({"-z", "secret"}), ""},
        {{"/h", "127.0.0.1", "/p", "7777", "/n", "Bot-1", "/m", "idle"}, ""},
        {with({"-x", "5"}), "unknown option -x"},
        {with({"--help"}), "unknown option --help"},
        {{"-q", "-h", "x", "-y"}, "unknown option -q"},
        {with({"-"}), "unknown option -"},
        {{}, "missing -h host"},
        {{"-h", "127.0.0.1", "-n", "Bot", "-m", "idle"}, "missing -p port"},
        {{"-h", "127.0.0.1", "-p", "7777", "-m", "idle"}, "missing -n name"},
        {{"-h", "127.0.0.1", "-p", "7777", "-n", "Bot", "-m"}, "missing -m npcmode"},
        {{"-h", "127.0.0.1", "-p", "http", "-n", "Bot", "-m", "idle"},
         "-p http is no port number (1 to 65535)"},
        {{"-h", "127.0.0.1", "-p", "0", "-n", "Bot", "-m", "idle"}, "-p 0 is no port number (1 to 65535)"},
        {{"-h", "127.0.0.1", "-p", "65536", "-n", "Bot", "-m", "idle"},
         "-p 65536 is no port number (1 to 65535)"},
        {{"-h", "127.0.0.1", "-p", "65535", "-n", "Bot", "-m", "idle"}, ""},
    };
    for (const auto& c : cases) {
        std::string joined;
        const NpcCommandLine line = Parse(c.args, &joined);
        EXPECT_EQ(NpcCommandLineProblem(line), c.problem) << "line: [" << joined << "]";
    }
}

TEST(NpcCommandLine, ThePasswordComesFromTheEnvironmentAndLeavesIt) {
    const struct {
        const char* given;        // with -z, or null
        const char* environment;  // the variable, or null
        const char* password;
    } cases[] = {
        {nullptr, "pa-ss/word with blanks", "pa-ss/word with blanks"},
        {"fromline", "fromenv", "fromline"},
        {nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment != nullptr ? c.environment : "(none)");
        if (c.environment != nullptr) {
            ASSERT_EQ(setenv(kNpcPasswordVariable, c.environment, 1), 0);
        }
        std::vector<std::string> args = {"-n", "Bot"};
        if (c.given != nullptr) args.insert(args.end(), {"-z", c.given});
        NpcCommandLine line = Parse(args);
        TakeNpcPassword(line);
        EXPECT_EQ(std::string(line.password), c.password);
        EXPECT_EQ(std::getenv(kNpcPasswordVariable), nullptr);
    }
}

TEST(NpcCommandLine, PortText) {
    const struct {
        const char* text;
        uint16_t port;
    } cases[] = {
        {"7777", 7777},
        {"", 0},
        {"abc", 0},
        {"12abc", 12},
        {"  8192", 8192},
        {"+80", 80},
        // As an int converted to 16 bits: the value modulo 65536, also for texts no int holds.
        {"65536", 0},
        {"70000", 4464},
        {"99999999999999999999", 65535},
    };
    for (const auto& c : cases) EXPECT_EQ(NpcPortFromText(c.text), c.port) << c.text;
}

}  // namespace
}  // namespace velt
