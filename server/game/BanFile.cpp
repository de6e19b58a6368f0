#include "server/game/BanFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "server/console/Log.h"
#include "server/shared/PathUtil.h"

namespace velt {

namespace {

// One line of the file, read in constant memory: its first kBanLineMax characters are kept, the
// rest is left in the stream for the caller to copy or skip.
struct LineHead {
    std::string text;      // kept characters, the '\n' included when it was among them
    bool complete = true;  // the line ended (or the file did) within the kept characters
};

bool ReadLineHead(std::FILE* in, LineHead& line) {
    line.text.clear();
    line.complete = true;
    int c;
    while (line.text.size() < kBanLineMax && (c = std::getc(in)) != EOF) {
        line.text.push_back(char(c));
        if (c == '\n') return true;
    }
    if (line.text.empty()) return false;
    if (line.text.size() >= kBanLineMax) {
        // A line of exactly kBanLineMax characters followed by its line end is complete.
        c = std::getc(in);
        if (c == '\n') {
            line.text.push_back('\n');
        } else if (c != EOF) {
            std::ungetc(c, in);
            line.complete = false;
        }
    }
    return true;
}

// The temporary file as it is written, with the last byte that went into it: a line added after a
// last line without its line end would swallow that line's ban and lose its own.
struct Output {
    std::FILE* file;
    int last = '\n';

    bool Put(const char* data, size_t length) {
        if (length == 0) return true;
        if (std::fwrite(data, 1, length, file) != length) return false;
        last = static_cast<unsigned char>(data[length - 1]);
        return true;
    }
    bool PutChar(int c) {
        if (std::putc(c, file) == EOF) return false;
        last = c;
        return true;
    }
};

// Copies (out non-null) or skips the rest of a line whose head was cut, its '\n' included.
bool PassRestOfLine(std::FILE* in, Output* out) {
    int c;
    while ((c = std::getc(in)) != EOF) {
        if (out != nullptr && !out->PutChar(c)) return false;
        if (c == '\n') break;
    }
    return true;
}

size_t TokenLength(const std::string& text, const char* separators) {
    size_t n = 0;
    while (n < text.size() && text[n] != '\0' && std::strchr(separators, text[n]) == nullptr) ++n;
    return n;
}

std::string Sanitised(const char* text) {
    std::string s = text != nullptr ? text : "";
    for (char& c : s)
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    return s;
}

// An address the reader takes back whole: one token that fits in the part of a line it reads.
bool IsUsableAddress(const char* address) {
    if (address == nullptr || address[0] == '\0') return false;
    return std::strlen(address) < kBanLineMax && std::strpbrk(address, " \t\r\n") == nullptr;
}

bool CopyAll(std::FILE* in, Output& out) {
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), in)) > 0)
        if (!out.Put(chunk, n)) return false;
    return std::ferror(in) == 0;
}

// Copies every line but those whose first token is one of the addresses (the keys).
bool CopyAllBut(std::FILE* in, Output& out, const std::unordered_map<std::string_view, size_t>& addresses) {
    LineHead line;
    while (ReadLineHead(in, line)) {
        const size_t n = TokenLength(line.text, " \t\r\n");
        // A token cut with its line is longer than any address: it is kept.
        const bool tokenWhole = line.complete || n < line.text.size();
        const bool drop = tokenWhole && addresses.count(std::string_view(line.text).substr(0, n)) != 0;
        if (!drop && !out.Put(line.text.data(), line.text.size())) return false;
        if (!line.complete && !PassRestOfLine(in, drop ? nullptr : &out)) return false;
    }
    return true;
}

// The temporary file, created or emptied for writing. Opened without waiting and kept only when
// regular: a FIFO under its name would hold the server until something read it.
std::FILE* OpenTemporary(const std::string& temp, const char*& why) {
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        why = std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        why = "its temporary file is not a regular file";
        return nullptr;
    }
    std::FILE* out = ::fdopen(fd, "wb");
    if (out == nullptr) {
        why = std::strerror(errno);
        ::close(fd);
    }
    return out;
}

// Writes the new contents of path through path.temp: body gets the current file (null when
// there is none yet and missingIsEmpty) and the temporary file. The temporary file reaches the
// disk before one rename() puts it in place; on any failure it is deleted and path is untouched.
// why names the failure; it stays null when path is missing and that is no failure of the write.
template <class Body>
bool Rewrite(const std::string& path, const std::string& temp, bool missingIsEmpty, const char*& why,
             Body&& body) {
    why = nullptr;
    // Both files are opened without waiting: anything but a regular file is refused.
    const RegularFile current = OpenRegularFile(path.c_str());
    if (current.fd < 0 && !current.missing) why = current.failure;
    if (current.fd < 0 && !(current.missing && missingIsEmpty)) return false;
    std::FILE* in = RegularFileStream(current);
    if (current.fd >= 0 && in == nullptr) {
        why = "it cannot be read";
        return false;
    }
    std::FILE* out = OpenTemporary(temp, why);
    if (out == nullptr) {
        if (in != nullptr) std::fclose(in);
        return false;
    }
    struct stat st {};
    if (in != nullptr && fstat(fileno(in), &st) == 0) fchmod(fileno(out), st.st_mode & 07777);

    bool ok = body(in, out);
    if (in != nullptr) {
        ok = ok && std::ferror(in) == 0;
        std::fclose(in);
    }
    ok = ok && std::ferror(out) == 0 && std::fflush(out) == 0 && fsync(fileno(out)) == 0;
    ok = (std::fclose(out) == 0) && ok;
    if (ok && std::rename(temp.c_str(), path.c_str()) == 0) return true;
    why = ok ? std::strerror(errno) : "it could not be written out in full";
    std::remove(temp.c_str());
    return false;
}

}  // namespace

BanFile::BanFile(BanListTarget& target, std::string path) : target_(target), path_(std::move(path)) {}

bool BanFile::Load() {
    target_.ClearBanList();
    // Opened without waiting: a FIFO under the file's name would hold the start for good. Bans that
    // cannot be read are bans not enforced, which the operator must hear of.
    const RegularFile file = OpenRegularFile(path_.c_str());
    if (file.fd < 0 && !file.missing)
        LogError("Ban list %s not loaded: %s; no address is banned.", path_.c_str(), file.failure);
    std::FILE* in = RegularFileStream(file);
    if (in == nullptr) return false;
    LineHead line;
    while (ReadLineHead(in, line)) {
        if (!line.complete) PassRestOfLine(in, nullptr);
        std::string& t = line.text;
        if (!t.empty() && t.back() == '\n') t.pop_back();
        if (!t.empty() && t.back() == '\r') t.pop_back();
        if (t.empty() || t[0] == '#') continue;
        const size_t n = TokenLength(t, " \t");
        // A token that runs into the cut is a fragment of something longer: not an address.
        if (n == 0 || (!line.complete && n == t.size())) continue;
        target_.AddToBanList(t.substr(0, n).c_str(), 0);
    }
    std::fclose(in);
    LogPrintf("%s", "");
    LogPrintf("Ban list");
    LogPrintf("--------");
    LogPrintf(" Loaded: %s", path_.c_str());
    LogPrintf("%s", "");
    return true;
}

bool BanFile::Add(const char* name, const char* address, const char* reason) {
    return Add(name, address, reason, std::time(nullptr));
}

std::optional<BanChange> BanFile::BanLine(const char* name, const char* address, const char* reason,
                                          std::time_t when) {
    if (!IsUsableAddress(address)) return std::nullopt;
    char date[256] = "";
    struct tm local {};
    if (localtime_r(&when, &local) != nullptr)
        std::strftime(date, sizeof(date), "[%d/%m/%y | %H:%M:%S]", &local);
    // The reader keeps kBanLineMax characters of a line: a longer reason is cut here, so the line
    // it reads back is the line written.
    std::string line = std::string(address) + " " + date + " " + Sanitised(name) + " - " + Sanitised(reason);
    if (line.size() > kBanLineMax) line.resize(kBanLineMax);
    return BanChange{BanChange::Kind::Add, address, std::move(line)};
}

bool BanFile::Add(const char* name, const char* address, const char* reason, std::time_t when) {
    failure_ = nullptr;
    std::optional<BanChange> change = BanLine(name, address, reason, when);
    if (!change) return false;
    target_.AddToBanList(address, 0);
    const BanFileWrite write = WriteBanChanges(path_, std::span(&*change, 1));
    failure_ = write.failure;
    return write.written;
}

bool BanFile::Remove(const char* address) {
    failure_ = nullptr;
    if (address == nullptr || address[0] == '\0') return false;
    target_.RemoveFromBanList(address);
    const BanChange change{BanChange::Kind::Remove, address, {}};
    const BanFileWrite write = WriteBanChanges(path_, std::span(&change, 1));
    failure_ = write.failure;
    return write.written;
}

BanFileWrite WriteBanChanges(const std::string& path, std::span<const BanChange> changes) {
    BanFileWrite write;
    if (changes.empty()) return write;
    // Where each address was removed last: an added line goes unless it came after that.
    std::unordered_map<std::string_view, size_t> lastRemoval;
    bool adds = false;
    for (size_t i = 0; i < changes.size(); ++i) {
        if (changes[i].kind == BanChange::Kind::Remove)
            lastRemoval[changes[i].address] = i;
        else
            adds = true;
    }
    std::vector<const std::string*> added;
    for (size_t i = 0; i < changes.size(); ++i) {
        if (changes[i].kind != BanChange::Kind::Add) continue;
        const auto found = lastRemoval.find(changes[i].address);
        if (found == lastRemoval.end() || found->second < i) added.push_back(&changes[i].line);
    }
    write.written =
        Rewrite(path, path + kBanTempSuffix, adds, write.failure, [&](std::FILE* in, std::FILE* file) {
            Output out{file};
            if (in != nullptr && !(lastRemoval.empty() ? CopyAll(in, out) : CopyAllBut(in, out, lastRemoval)))
                return false;
            for (const std::string* line : added) {
                if (out.last != '\n' && !out.PutChar('\n')) return false;
                if (!out.Put(line->data(), line->size()) || !out.PutChar('\n')) return false;
            }
            return true;
        });
    return write;
}

// ---- stand-in -------------------------------------------------------------------------------

void BanListStandIn::AddToBanList(const char* pattern, uint32_t milliseconds) {
    if (pattern == nullptr || pattern[0] == '\0') return;
    for (Entry& e : entries) {
        if (e.pattern == pattern) {
            e.milliseconds = milliseconds;
            return;
        }
    }
    entries.push_back({pattern, milliseconds});
}

void BanListStandIn::RemoveFromBanList(const char* pattern) {
    if (pattern == nullptr) return;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].pattern == pattern) {
            entries.erase(entries.begin() + long(i));
            return;
        }
    }
}

bool BanListStandIn::Contains(const std::string& pattern) const {
    for (const Entry& e : entries)
        if (e.pattern == pattern) return true;
    return false;
}

std::vector<std::string> BanListStandIn::Patterns() const {
    std::vector<std::string> out;
    for (const Entry& e : entries) out.push_back(e.pattern);
    return out;
}

}  // namespace velt
