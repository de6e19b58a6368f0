#include "server/game/BanFile.h"
#include "server/game/BanFileWriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace velt {
namespace {

namespace fs = std::filesystem;
using Patterns = std::vector<std::string>;

class BanFileTest : public testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        dir_ = fs::temp_directory_path() / ("velt_ban_test_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / kBanFileName).string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    void WriteFile(const std::string& text) {
        std::ofstream f(path_, std::ios::binary | std::ios::trunc);
        f << text;
    }
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::string Contents() const { return ReadFile(path_); }
    bool TempExists() const { return fs::exists(path_ + ".temp"); }

    // What a fresh load of the file bans.
    Patterns Reloaded() const {
        BanListStandIn fresh;
        BanFile file(fresh, path_);
        file.Load();
        return fresh.Patterns();
    }

    fs::path dir_;
    std::string path_;
    BanListStandIn list_;
};

TEST_F(BanFileTest, LoadKeepsExactlyTheIntendedEntries) {
    const std::string longTail(300, 'r');
    const std::string fill255 = "12.12.12.12 " + std::string(255 - 12, 'f');
    WriteFile(
        "# bans of the old server\r\n"
        "\r\n"
        "1.2.3.4\r\n"
        "10.0.0.* [01/01/24 | 10:00:00] Bob - cheating\n"
        "\t5.5.5.5 a line starting with a tab has an empty first token\n"
        "#9.9.9.9 commented out\n"
        // Over-long lines: what lies past the kept characters must not become an entry of its own.
        + std::string(255, 'x') + "6.6.6.6 tail of a junk line\n" + "#" + std::string(254, 'y') +
        "8.8.8.8 tail of a long comment\n"
        // A valid address with a long reason still counts; so does a line of exactly 255.
        + "11.11.11.11 [01/01/24 | 10:00:00] Ann - " + longTail + "\n" + fill255 + "\n" +
        "13.13.13.13");  // last line without a line end

    list_.AddToBanList("99.99.99.99", 1000);  // cleared by the load
    BanFile file(list_, path_);
    ASSERT_TRUE(file.Load());
    EXPECT_EQ(list_.Patterns(),
              (Patterns{"1.2.3.4", "10.0.0.*", "11.11.11.11", "12.12.12.12", "13.13.13.13"}));
    for (const auto& e : list_.entries) EXPECT_EQ(e.milliseconds, 0u) << e.pattern;

    // A missing file is no error: the list is simply empty.
    fs::remove(path_);
    EXPECT_FALSE(file.Load());
    EXPECT_TRUE(list_.entries.empty());
}

TEST_F(BanFileTest, AddWritesOneSanitisedLine) {
    BanFile file(list_, path_);
    const std::time_t when = 86400 * 365 + 3600 * 13 + 60 * 5 + 9;  // 01/01/71 13:05:09 UTC
    ASSERT_TRUE(file.Add("Bob", "1.2.3.4", "CONSOLE BAN", when));
    EXPECT_EQ(Contents(), "1.2.3.4 [01/01/71 | 13:05:09] Bob - CONSOLE BAN\n");
    EXPECT_TRUE(list_.Contains("1.2.3.4"));
    EXPECT_FALSE(TempExists());

    // A reason that tries to start a line of its own (a '*' ban, here) stays on the ban's line.
    ASSERT_TRUE(file.Add("Eve\tX", "5.6.7.8", "bye\r\n* [01/01/24 | 00:00:00] x - y\n#", when));
    EXPECT_EQ(Contents(),
              "1.2.3.4 [01/01/71 | 13:05:09] Bob - CONSOLE BAN\n"
              "5.6.7.8 [01/01/71 | 13:05:09] Eve X - bye  * [01/01/24 | 00:00:00] x - y #\n");
    EXPECT_EQ(Reloaded(), (Patterns{"1.2.3.4", "5.6.7.8"}));

    // Adding the same address twice writes two lines.
    ASSERT_TRUE(file.Add(nullptr, "1.2.3.4", nullptr, when));
    EXPECT_EQ(Reloaded(), (Patterns{"1.2.3.4", "5.6.7.8"}));
    EXPECT_NE(Contents().find("1.2.3.4 [01/01/71 | 13:05:09]  - \n"), std::string::npos);

    // Addresses that could not be read back as one token are refused outright.
    const std::string before = Contents();
    for (const char* bad : {"", "1.2.3.4 5", "1.2.3.4\n*", "1.2.3.4\t", "\r"}) {
        EXPECT_FALSE(file.Add("n", bad, "r", when)) << bad;
        EXPECT_EQ(list_.entries.size(), 2u);
    }
    EXPECT_FALSE(file.Add("n", nullptr, "r", when));
    EXPECT_EQ(Contents(), before);
}

TEST_F(BanFileTest, AddCutsALongLineToWhatTheReaderReadsBack) {
    BanFile file(list_, path_);
    const std::time_t when = 86400 * 365;
    // A reason far beyond the reader's line, with line breaks near where it would cut.
    const std::string reason = std::string(200, 'r') + "\n9.9.9.9" + std::string(300, 's') + "\r\n*";
    ASSERT_TRUE(file.Add(std::string(40, 'n').c_str(), "1.2.3.4", reason.c_str(), when));
    ASSERT_TRUE(file.Add("Bob", "5.6.7.8", "short", when));
    const std::string text = Contents();
    const size_t end = text.find('\n');
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(end, kBanLineMax);
    EXPECT_EQ(text.substr(end + 1), "5.6.7.8 [01/01/71 | 00:00:00] Bob - short\n");
    EXPECT_EQ(Reloaded(), (Patterns{"1.2.3.4", "5.6.7.8"}));
    // An address no line could hold whole is refused.
    EXPECT_FALSE(file.Add("n", std::string(kBanLineMax, '1').c_str(), "r", when));
    EXPECT_EQ(Contents(), text);
}

TEST_F(BanFileTest, AddKeepsExistingBytesAndMendsAMissingLineEnd) {
    const std::string old = "# hand-written\r\n1.1.1.1\r\n" + std::string(600, 'z') + "\n2.2.2.2";
    WriteFile(old);
    BanFile file(list_, path_);
    ASSERT_TRUE(file.Add("Bob", "3.3.3.3", "r", 0));
    // Appending straight after "2.2.2.2" would have made one token "2.2.2.23.3.3.3": both lost.
    EXPECT_EQ(Contents(), old + "\n3.3.3.3 [01/01/70 | 00:00:00] Bob - r\n");
    EXPECT_EQ(Reloaded(), (Patterns{"1.1.1.1", "2.2.2.2", "3.3.3.3"}));
}

TEST_F(BanFileTest, RemoveDropsEveryLineOfThatAddressOnly) {
    const std::string longComment = "# " + std::string(400, 'c') + "\n";
    WriteFile(
        "1.2.3.4 [01/01/24 | 10:00:00] A - one\n"
        "1.2.3.45 [01/01/24 | 10:00:00] B - longer address\r\n"
        "1.2.3.4\r\n"
        "# 1.2.3.4 in a comment\n" +
        longComment +
        "1.2.3.4\t[tab separated]\n"
        "10.0.0.* [01/01/24 | 10:00:00] C - pattern\n"
        "1.2.3.4");
    list_.AddToBanList("1.2.3.4", 0);
    BanFile file(list_, path_);
    ASSERT_TRUE(file.Remove("1.2.3.4"));
    EXPECT_FALSE(list_.Contains("1.2.3.4"));
    EXPECT_EQ(Contents(),
              "1.2.3.45 [01/01/24 | 10:00:00] B - longer address\r\n"
              "# 1.2.3.4 in a comment\n" +
                  longComment + "10.0.0.* [01/01/24 | 10:00:00] C - pattern\n");
    EXPECT_FALSE(TempExists());

    // Patterns are plain text.
    ASSERT_TRUE(file.Remove("10.0.0.*"));
    EXPECT_EQ(Reloaded(), (Patterns{"1.2.3.45"}));

    // Nothing to remove from: the file is not created.
    fs::remove(path_);
    EXPECT_FALSE(file.Remove("1.2.3.45"));
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_FALSE(file.Remove(""));
}

// The old file is replaced, never rewritten in place: a reader that had it open still sees it
// whole, the new one appears under the name in one step, the temporary file is gone and the
// permissions stay.
TEST_F(BanFileTest, RewritesReplaceTheFileAtomically) {
    const std::string old = "1.1.1.1\n2.2.2.2\n";
    WriteFile(old);
    ASSERT_EQ(chmod(path_.c_str(), 0600), 0);
    BanFile file(list_, path_);

    for (int step = 0; step < 2; ++step) {
        SCOPED_TRACE(step == 0 ? "add" : "remove");
        const std::string before = Contents();
        struct stat oldSt {};
        ASSERT_EQ(stat(path_.c_str(), &oldSt), 0);
        std::ifstream heldOpen(path_, std::ios::binary);
        ASSERT_TRUE(step == 0 ? file.Add("n", "3.3.3.3", "r", 0) : file.Remove("1.1.1.1"));
        const std::string seen{std::istreambuf_iterator<char>(heldOpen), std::istreambuf_iterator<char>()};
        EXPECT_EQ(seen, before);
        struct stat newSt {};
        ASSERT_EQ(stat(path_.c_str(), &newSt), 0);
        EXPECT_NE(newSt.st_ino, oldSt.st_ino);
        EXPECT_EQ(newSt.st_mode & 0777, 0600u);
        EXPECT_FALSE(TempExists());
    }
    EXPECT_EQ(Contents(), "2.2.2.2\n3.3.3.3 [01/01/70 | 00:00:00] n - r\n");

    // When the temporary file cannot be made, the file stays as it was and the ban holds in
    // memory only.
    fs::create_directory(path_ + ".temp");
    const std::string before = Contents();
    EXPECT_FALSE(file.Add("n", "4.4.4.4", "r", 0));
    EXPECT_TRUE(list_.Contains("4.4.4.4"));
    EXPECT_FALSE(file.Remove("2.2.2.2"));
    EXPECT_EQ(Contents(), before);
    EXPECT_TRUE(fs::is_directory(path_ + ".temp"));
}

// Neither the file nor its temporary file is waited on: a FIFO under either name (nothing reads
// or writes its other end) makes the change fail at once with its reason, the ban holding in
// memory, and leaves the FIFO where it was.
TEST_F(BanFileTest, AFifoUnderEitherNameFailsTheChangeWithoutWaiting) {
    for (const bool temporary : {false, true}) {
        SCOPED_TRACE(temporary ? "velt.ban.temp" : "velt.ban");
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const std::string fifo = temporary ? path_ + ".temp" : path_;
        if (temporary) WriteFile("1.1.1.1\n");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        BanListStandIn list;
        BanFile file(list, path_);
        EXPECT_FALSE(file.Add("n", "5.5.5.5", "r", 0));
        ASSERT_NE(file.Failure(), nullptr);
        EXPECT_TRUE(list.Contains("5.5.5.5"));
        EXPECT_FALSE(file.Remove("1.1.1.1"));
        EXPECT_NE(file.Failure(), nullptr);
        EXPECT_TRUE(fs::is_fifo(fifo));
        if (temporary) {
            EXPECT_EQ(Contents(), "1.1.1.1\n");
        }
    }
    // A removal with no file to remove from is no failure.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    BanFile file(list_, path_);
    EXPECT_FALSE(file.Remove("1.1.1.1"));
    EXPECT_EQ(file.Failure(), nullptr);
}

// Changes written together come out as if written one after the other.
TEST_F(BanFileTest, ChangesWrittenTogetherActInTheirOrder) {
    const auto add = [](const char* address) {
        return BanChange{BanChange::Kind::Add, address, std::string(address) + " new"};
    };
    const auto remove = [](const char* address) { return BanChange{BanChange::Kind::Remove, address, {}}; };
    const char* missing = nullptr;
    const struct {
        const char* what;
        const char* before;  // null: no file
        std::vector<BanChange> changes;
        const char* after;  // null: still no file
    } cases[] = {
        {"an add after a last line without its line end, a removal of an old line",
         "1.1.1.1\n2.2.2.2",
         {add("3.3.3.3"), remove("1.1.1.1")},
         "2.2.2.2\n3.3.3.3 new\n"},
        {"an add removed later", "1.1.1.1\n", {add("3.3.3.3"), remove("3.3.3.3")}, "1.1.1.1\n"},
        {"a removal then an add again",
         "3.3.3.3 old\n1.1.1.1\n",
         {remove("3.3.3.3"), add("3.3.3.3")},
         "1.1.1.1\n3.3.3.3 new\n"},
        {"only removals, no file", missing, {remove("3.3.3.3")}, missing},
        {"an add removed later, no file", missing, {add("3.3.3.3"), remove("3.3.3.3")}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(path_);
        if (c.before != nullptr) WriteFile(c.before);
        const BanFileWrite write = WriteBanChanges(path_, c.changes);
        EXPECT_EQ(write.written, c.after != nullptr);
        EXPECT_EQ(write.failure, nullptr);
        EXPECT_EQ(fs::exists(path_), c.after != nullptr);
        if (c.after != nullptr) {
            EXPECT_EQ(Contents(), c.after);
        }
    }
}

// The writer returns at once and writes on its own thread, in order; what comes while a rewrite
// waits for the disk goes into the next one, all together.
TEST_F(BanFileTest, TheWriterQueuesAndWritesWhatWaitsInOneRewrite) {
    WriteFile("1.1.1.1\n2.2.2.2\n");
    std::mutex mutex;
    std::condition_variable changed;
    int rewrites = 0;
    bool released = false;
    std::vector<std::string> failures;
    BanFileWriter writer(path_,
                         [&](const BanChange& change, const char*) { failures.push_back(change.address); });
    writer.SetWriteHook([&] {
        std::unique_lock<std::mutex> lock(mutex);
        ++rewrites;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    });
    const auto change = [](BanChange::Kind kind, const char* address) {
        return BanChange{kind, address, kind == BanChange::Kind::Add ? std::string(address) + " x" : ""};
    };
    writer.Queue(change(BanChange::Kind::Add, "3.3.3.3"));
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return rewrites == 1; }));
    }
    writer.Queue(change(BanChange::Kind::Remove, "1.1.1.1"));
    writer.Queue(change(BanChange::Kind::Add, "4.4.4.4"));
    writer.Queue(change(BanChange::Kind::Add, "5.5.5.5"));
    writer.Queue(change(BanChange::Kind::Remove, "4.4.4.4"));
    std::vector<std::string> unwritten;
    for (const BanChange& c : writer.Unwritten()) unwritten.push_back(c.address);
    EXPECT_EQ(unwritten, (Patterns{"3.3.3.3", "1.1.1.1", "4.4.4.4", "5.5.5.5", "4.4.4.4"}));
    EXPECT_EQ(Contents(), "1.1.1.1\n2.2.2.2\n");
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    writer.Flush();
    EXPECT_EQ(Contents(), "2.2.2.2\n3.3.3.3 x\n5.5.5.5 x\n");
    EXPECT_EQ(rewrites, 2);
    EXPECT_TRUE(writer.Unwritten().empty());
    EXPECT_TRUE(failures.empty());
}

}  // namespace
}  // namespace velt
