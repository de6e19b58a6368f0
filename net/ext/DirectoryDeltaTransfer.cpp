/*
 * Implements both sides of directory syncing. The asking side, in RequestSubdirectory, checks its
 * limits and lists the digests of what its output directory already holds. It then registers a
 * DeltaCallback with the FileListTransfer to get a set id, and sends that id, both subdirectory
 * texts and the list in one ID_DIRECTORY_REQUEST message. The serving side catches that message in
 * Received; ServeRequest reads it back, diffs the offered list against the received one, loads the
 * differing files' bytes from the root and hands them to the transfer under the same set id.
 * Arriving files go through DeltaTargetPath before DeltaCallback writes them and reports the
 * written path, which is empty on refusal.
 */
#include "net/ext/DirectoryDeltaTransfer.h"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/compression/StringCompressor.h"
#include "net/ext/FileListPaths.h"
#include "net/ext/FileListTransfer.h"
#include "net/peer/NetPeerInterface.h"
#include "net/util/BitStream.h"
#include "net/util/CompareNoCase.h"

namespace velt {

namespace {

// Subdirectory texts travel with at most this many characters, terminator included.
constexpr int32_t kSubdirectoryChars = int32_t(DirectoryDeltaTransfer::kMaxSubdirectoryLength) + 1;

// Whether directory is the file-system root, as it stands or, when it does not exist yet, as its
// "." and ".." parts resolve below the working directory.
bool ResolvesToRoot(const std::string& directory) {
    // realpath succeeds only for a path that exists; its result is then compared with "/"
    // directly.
    char resolved[PATH_MAX];
    if (realpath(directory.c_str(), resolved) != nullptr) return std::strcmp(resolved, "/") == 0;
    std::string path = directory;
    // A relative or empty path is anchored at the working directory, so the part walk below always
    // starts from "/".
    if (path.empty() || path[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr) return true;  // cannot tell: the safe answer
        path = std::string(cwd) + "/" + path;
    }
    std::vector<std::string> parts;
    // The loop runs while at equals the size, so a last part without a closing slash is still
    // taken. Example: "/tmp/../.." gives "" (skipped), "tmp" (pushed), ".." (popped), ".." on an
    // empty list (ignored), leaving no parts, so the path is the root.
    for (size_t at = 0; at <= path.size();) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(at, end - at);
        if (part == "..") {
            // A ".." above the root stays at the root, as the file system treats it.
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    return parts.empty();
}

// Writes each arriving file of one request below its output directory, then tells the
// application. Owned by the transfer's receiver of the request's set.
class DeltaCallback final : public FileListTransferCBInterface {
public:
    DeltaCallback(std::string outputDirectory, const char* subdirectory, FileListTransferCBInterface* user)
        : outputDirectory_(std::move(outputDirectory)),
          subdirectory_(subdirectory ? subdirectory : ""),
          user_(user) {}

    // The file is passed on even when it was refused or its write failed, only with an empty path,
    // so the application still hears of every file of the set.
    void FileReceived(uint32_t fileIndex, const char* filename, const uint8_t* data, uint32_t compressedBytes,
                      uint32_t dataLength, uint16_t setId, uint32_t setCount, uint32_t totalCompressedBytes,
                      uint32_t totalBytes, uint8_t context) override {
        std::string target;
        if (filename == nullptr || data == nullptr ||
            !DeltaTargetPath(outputDirectory_, subdirectory_.c_str(), filename, target) ||
            !WriteFileCreatingDirs(target.c_str(), data, dataLength))
            target.clear();
        if (user_ != nullptr)
            user_->FileReceived(fileIndex, target.c_str(), data, compressedBytes, dataLength, setId, setCount,
                                totalCompressedBytes, totalBytes, context);
    }

    // Parts are reported with the path the whole file will get, but nothing is written until
    // FileReceived.
    void FilePartReceived(uint32_t fileIndex, const char* filename, uint32_t compressedBytes,
                          uint32_t dataLength, uint16_t setId, uint32_t setCount,
                          uint32_t totalCompressedBytes, uint32_t totalBytes, uint8_t context,
                          uint32_t partsReceived, uint32_t partsTotal, uint32_t partLength) override {
        std::string target;
        if (filename == nullptr ||
            !DeltaTargetPath(outputDirectory_, subdirectory_.c_str(), filename, target))
            target.clear();
        if (user_ != nullptr)
            user_->FilePartReceived(fileIndex, target.c_str(), compressedBytes, dataLength, setId, setCount,
                                    totalCompressedBytes, totalBytes, context, partsReceived, partsTotal,
                                    partLength);
    }

private:
    // Where files land; RequestSubdirectory builds it to end in a separator.
    std::string outputDirectory_;
    // The subdirectory asked of the host, cut from the front of every arriving name; empty when
    // none was given.
    std::string subdirectory_;
    // The application's callback, not owned; may be null, and then files are written without any
    // report.
    FileListTransferCBInterface* user_;
};

}  // namespace

bool DeltaTargetPath(const std::string& outputDirectory, const char* requestedSubdirectory, const char* name,
                     std::string& target) {
    target.clear();
    if (name == nullptr) return false;
    const char* rest = name;
    size_t prefix = requestedSubdirectory != nullptr ? std::strlen(requestedSubdirectory) : 0;
    // A final separator is dropped, so "a" and "a/" cut the same characters; "a/" gives a prefix
    // of 1.
    if (prefix > 0 && IsPathSeparator(requestedSubdirectory[prefix - 1])) --prefix;
    if (prefix > 0) {
        // The name must lie in the subdirectory asked for, not merely be long enough to cut.
        if (std::strlen(name) <= prefix + 1 || CompareNoCaseN(name, requestedSubdirectory, prefix) != 0 ||
            name[prefix] != '/')
            return false;
        // Example: subdirectory "docs" and name "docs/x.txt" give a prefix of 4, name[4] is '/',
        // and rest is "x.txt". "docsx" fails the separator check, and "docs/" fails the length
        // check because 5 <= 5.
        rest = name + prefix + 1;
    }
    if (!IsSafeRelativeName(rest) || !JoinPath(outputDirectory.c_str(), rest, target)) {
        // Cleared so a caller never sees a partly built path after a false result.
        target.clear();
        return false;
    }
    return true;
}

void DirectoryDeltaTransfer::SetRootDirectory(const char* directory) {
    rootDirectory_ = directory != nullptr ? directory : "";
    // The root is cut before the separator is added, so the stored root holds at most one
    // character more than kMaxRootLength.
    if (rootDirectory_.size() > kMaxRootLength) rootDirectory_.resize(kMaxRootLength);
    EnsureTrailingSlash(rootDirectory_);
}

void DirectoryDeltaTransfer::SetSendOptions(PacketPriority priority, uint8_t orderingChannel) {
    priority_ = priority;
    orderingChannel_ = orderingChannel;
}

void DirectoryDeltaTransfer::OfferSubdirectory(const char* subdirectory) {
    // The flags are digest without content, recursive, so the offer holds names relative to the
    // root and the digest of each file.
    offered_.AddDirectory(rootDirectory_.c_str(), subdirectory, true, false, true, 0);
}

void DirectoryDeltaTransfer::Detached(NetPeerInterface* peer) {
    (void)peer;
    // With no peer, RequestSubdirectory and ServeRequest refuse all work until Attached runs
    // again.
    netPeer_ = nullptr;
}

uint16_t DirectoryDeltaTransfer::RequestSubdirectory(const char* subdirectory, const char* outputSubdirectory,
                                                     bool prependRoot, PlayerID host,
                                                     FileListTransferCBInterface* userCallback,
                                                     PacketPriority priority, uint8_t orderingChannel) {
    // A negative index from the peer means host is not among its connections.
    if (transfer_ == nullptr || netPeer_ == nullptr || netPeer_->GetIndexFromPlayerID(host) < 0)
        return kNoFileListSet;
    const char* subdir = subdirectory != nullptr ? subdirectory : "";
    const char* outputSubdir = outputSubdirectory != nullptr ? outputSubdirectory : "";
    // Longer texts would travel cut and name another directory.
    if (std::strlen(subdir) > kMaxSubdirectoryLength || std::strlen(outputSubdir) > kMaxSubdirectoryLength)
        return kNoFileListSet;

    // Example: a root of "data/" with outputSubdirectory "in" and prependRoot gives "data/in/";
    // with no root and an empty outputSubdirectory the result is empty and becomes "./".
    std::string outputDirectory = prependRoot ? rootDirectory_ : std::string();
    outputDirectory += outputSubdir;
    EnsureTrailingSlash(outputDirectory);
    if (outputDirectory.empty()) outputDirectory = "./";
    // This is checked before any callback or set id exists, so a refusal leaves nothing to undo.
    if (ResolvesToRoot(outputDirectory)) return kNoFileListSet;

    FileList present;
    // Built with the same flags as the offer, so the digests compare. Its names begin with
    // outputSubdir, which is why the host gets that text to strip.
    present.AddDirectory(prependRoot ? rootDirectory_.c_str() : nullptr, outputSubdir, true, false, true, 0);

    // The transfer takes the callback when it grants a set id; it is deleted here only when no set
    // id is granted.
    auto* callback = new DeltaCallback(outputDirectory, subdir, userCallback);
    const uint16_t setId = transfer_->PrepareReceive(callback, true, host);
    if (setId == kNoFileListSet) {
        delete callback;
        return kNoFileListSet;
    }
    BitStream request;
    // The writes follow the order in which ServeRequest reads them: message id, set id, both
    // texts, then the list.
    request.Write(ID_DIRECTORY_REQUEST);
    request.Write(setId);
    StringCompressor::Instance()->EncodeString(subdir, kSubdirectoryChars, request);
    StringCompressor::Instance()->EncodeString(outputSubdir, kSubdirectoryChars, request);
    present.Serialize(request);
    // The caller's priority and channel apply to this request only; the files come back with the
    // host's SetSendOptions.
    netPeer_->Send(&request, priority, RELIABILITY_RELIABLE_ORDERED, orderingChannel, host, false);
    return setId;
}

PluginReceiveResult DirectoryDeltaTransfer::Received(NetPeerInterface* peer, Packet* packet) {
    (void)peer;
    // Only directory requests are taken; every other packet, including an empty one, goes on to
    // the other plugins.
    if (packet == nullptr || packet->length == 0 || packet->data[0] != ID_DIRECTORY_REQUEST)
        return PRR_CONTINUE;
    ServeRequest(*packet);
    // The packet is consumed even when ServeRequest cannot read it.
    return PRR_DEALLOCATE;
}

void DirectoryDeltaTransfer::ServeRequest(const Packet& packet) {
    BitStream in(packet.data, packet.length, false);
    // Skips the message id byte that Received has already checked.
    in.SkipBits(8);
    uint16_t setId = 0;
    char subdirectory[kSubdirectoryChars];
    char outputSubdirectory[kSubdirectoryChars];
    FileList present;
    if (transfer_ == nullptr || netPeer_ == nullptr || !in.Read(setId) ||
        !StringCompressor::Instance()->DecodeString(subdirectory, kSubdirectoryChars, in) ||
        !StringCompressor::Instance()->DecodeString(outputSubdirectory, kSubdirectoryChars, in) ||
        !present.Deserialize(in)) {
        // Nothing is sent back for a refused request; only this counter records it.
        ++refusedRequests_;
        return;
    }
    FileList delta;
    // Own names are cut by subdirectory and the asker's by outputSubdirectory, so both compare
    // relative to their own directories. The delta names the files that are missing or different
    // there, without any data.
    offered_.DiffAgainst(present, delta, subdirectory, outputSubdirectory);
    // Content only, without digests, read from the root; dropMissing removes files that have
    // vanished since they were offered.
    delta.LoadFromDisk(rootDirectory_.c_str(), true, false, true);
    // Sent to the asker under the set id it chose, so its DeltaCallback gets the files.
    transfer_->Send(delta, netPeer_, packet.sender, setId, priority_, orderingChannel_, true);
}

}  // namespace velt
