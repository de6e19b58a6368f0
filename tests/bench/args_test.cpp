/*
 * Tests ArgReader through one reader holding an option of each kind (integer, number, number list,
 * word, flag), each bound to a field of Values. Read builds that reader for every call, runs it on
 * the given words with the program name put in front, and returns its status, captured output and
 * whether --n was given. The cases cover both spellings "--name value" and "--name=value",
 * defaults and repeats, every refusal (status 2, reason and usage on standard error), --help
 * (status 0, usage on standard output) and the program's own Refuse.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench/bench_args.h"

namespace velt::bench {
namespace {

// These defaults are what an empty command line must leave untouched, and what the help text
// prints, such as 0.05,0.2 for the losses.
struct Values {
    int n = 0;
    uint32_t clients = 200;
    double seconds = 5;
    std::vector<double> losses{0.05, 0.2};
    std::string only;
    bool full = false;
};

// A program's options of every kind, read from `args` (the program name is added).
struct Reading {
    Values values;
    int status = 0;
    std::string out, err;
    bool givenN = false;
};

// Because the reader writes straight into r.values, the fields afterwards show exactly what
// parsing stored; the argv pointers point into `args`, which lives until Read returns.
Reading Read(const std::vector<std::string>& args) {
    Reading r;
    ArgReader reader("bench_test", "What the test program measures.");
    // The range -1..1000 makes -1 valid and 1001 or -2 refused; --clients, an unsigned field, must
    // be from 1 to 10000.
    reader.Integer("--n", "N", r.values.n, -1, 1000, "rows of N");
    reader.Integer("--clients", "N", r.values.clients, 1, 10000, "clients");
    reader.Number("--seconds", "S", r.values.seconds, 0.01, 3600, "seconds");
    reader.Numbers("--loss", "P,Q", r.values.losses, 0, 1, "loss rates");
    reader.Word("--only", r.values.only, {"ours", "enet"}, "one back end");
    reader.Flag("--full", r.values.full, "long run");
    // The name goes in as argv[0], which is why every message and usage line starts with
    // "bench_test".
    std::vector<const char*> argv = {"bench_test"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    // Capture has to start before Read and be collected after it, so whatever the reader prints
    // lands in out and err.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r.status = reader.Read(int(argv.size()), argv.data());
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    r.givenN = reader.Given("--n");
    return r;
}

TEST(BenchArgs, TakesEachOptionWrittenEitherWay) {
    // The same command line is read twice: once with each value as its own word, once joined with
    // '='.
    for (const bool joined : {false, true}) {
        auto option = [joined](const std::string& name, const std::string& value) {
            return joined ? std::vector<std::string>{name + "=" + value}
                          : std::vector<std::string>{name, value};
        };
        std::vector<std::string> args;
        for (const auto& [name, value] :
             std::vector<std::pair<std::string, std::string>>{{"--n", "-1"},
                                                              {"--clients", "4000"},
                                                              {"--seconds", "0.25"},
                                                              {"--loss", "0,0.5,1"},
                                                              {"--only", "enet"}}) {
            const auto one = option(name, value);
            args.insert(args.end(), one.begin(), one.end());
        }
        // The flag stays bare in both spellings, since a value given to a flag is refused.
        args.push_back("--full");
        const Reading r = Read(args);
        SCOPED_TRACE(joined ? "--name=value" : "--name value");
        EXPECT_EQ(r.status, ArgReader::kRun) << r.err;
        EXPECT_EQ(r.values.n, -1);
        EXPECT_EQ(r.values.clients, 4000u);
        EXPECT_DOUBLE_EQ(r.values.seconds, 0.25);
        EXPECT_EQ(r.values.losses, (std::vector<double>{0, 0.5, 1}));
        EXPECT_EQ(r.values.only, "enet");
        EXPECT_TRUE(r.values.full);
        EXPECT_TRUE(r.givenN);
        // A successful read prints nothing at all.
        EXPECT_EQ(r.out + r.err, "");
    }
}

TEST(BenchArgs, WithoutOptionsKeepsTheDefaultsAndTheLastOfARepeatWins) {
    Reading r = Read({});
    EXPECT_EQ(r.status, ArgReader::kRun);
    EXPECT_EQ(r.values.n, 0);
    EXPECT_EQ(r.values.losses, (std::vector<double>{0.05, 0.2}));
    EXPECT_FALSE(r.givenN);
    // Repeating an option overwrites it, so 3 then 7 leaves 7, whatever the spelling of each.
    r = Read({"--n", "3", "--n=7"});
    EXPECT_EQ(r.values.n, 7);
}

// Each refused before the benchmark starts: status 2, why and the usage on standard error, nothing
// on standard output.
TEST(BenchArgs, RefusesWhatItDoesNotKnow) {
    // Each reason is checked as a substring; for some cases only its tail is given, and the value
    // it quotes is left out.
    const struct {
        std::vector<std::string> args;
        const char* why;
    } cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--bogus=1"}, "unknown option --bogus"},
        {{"--bogus", "1"}, "unknown option --bogus"},
        {{"250"}, "unexpected argument '250'"},
        {{"-n", "250"}, "unexpected argument '-n'"},
        {{"--n"}, "--n needs a value"},
        {{"--seconds", "1", "--n"}, "--n needs a value"},
        {{"--full=1"}, "--full takes no value"},
        {{"--n="}, "'' is not a whole number"},
        {{"--n", "2.5"}, "'2.5' is not a whole number"},
        {{"--n", "5x"}, "'5x' is not a whole number"},
        {{"--n", " 5"}, "' 5' is not a whole number"},
        {{"--n", "99999999999999999999"}, "is not a whole number"},
        {{"--n", "1001"}, "'1001' is not from -1 to 1000"},
        {{"--n", "-2"}, "is not from -1 to 1000"},
        {{"--clients", "0"}, "'0' is not from 1 to 10000"},
        {{"--clients", "-1"}, "is not from 1 to 10000"},
        {{"--seconds", "nan"}, "'nan' is not a number"},
        {{"--seconds", "inf"}, "'inf' is not a number"},
        {{"--seconds", "0"}, "'0' is not from 0.01 to 3600"},
        {{"--seconds", "--n"}, "'--n' is not a number"},
        {{"--loss", "0.1,,0.2"}, "is not a list of numbers"},
        {{"--loss", "0.1,"}, "is not a list of numbers"},
        {{"--loss", "0.1,2"}, "'2' is not from 0 to 1"},
        {{"--only", "both"}, "'both' is not one of ours|enet"},
        {{"--only", ""}, "'' is not one of ours|enet"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const Reading r = Read(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        // The message must begin with the program name followed by ": ", at position 0 of standard
        // error.
        EXPECT_EQ(r.err.find("bench_test: "), 0u) << r.err;
        EXPECT_NE(r.err.find("usage: bench_test"), std::string::npos);
        EXPECT_EQ(r.out, "");
    }
}

TEST(BenchArgs, HelpPrintsTheUsageWithTheDefaultsWhateverStandsBesideIt) {
    // Help wins wherever it stands: an unknown option before -h raises no error, and a --n before
    // --help is not stored.
    for (const auto& args : {std::vector<std::string>{"--help"}, std::vector<std::string>{"--bogus", "-h"},
                             std::vector<std::string>{"--n", "5", "--help"}}) {
        const Reading r = Read(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.find("usage: bench_test [options]\nWhat the test program measures.\n"), 0u) << r.out;
        // The usage pads option names into one column and shows a word option's choices joined by
        // '|'.
        for (const char* line :
             {"--n N ", "rows of N (default 0)", "--loss P,Q", "(default 0.05,0.2)",
              "--only ours|enet  one back end\n", "--full            long run\n", "--help"})
            EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
        EXPECT_EQ(r.values.n, 0);  // --help reads nothing
    }
}

// Refuse prints the program's own reason in the same form as the reader's refusals, with a blank
// line before the usage, and returns 2 for the program to exit with.
TEST(BenchArgs, RefuseOfTheProgramReadsLikeTheReadersOwn) {
    ArgReader reader("bench_test", "About.");
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(reader.Refuse("--n: no row of 250 players"), 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("bench_test: --n: no row of 250 players\n\nusage: bench_test"), 0u) << err;
}

}  // namespace
}  // namespace velt::bench
