/*
 * Streams a file to one player (owner_) over the file-transfer RPC channel, packed chunk by chunk.
 * Start opens the file, announces it and sets phase 2. Each Tick then either reads and compresses
 * the next chunk into compressed_ (phase 2 to 1) or sends one MTU-sized piece of it, and the last
 * piece puts phase 2 back. Reset closes the file and clears the chunk state, and the destructor
 * and Finish both go through it.
 */
#include "server/game/FileDownload.h"

#include <cassert>
#include <cstring>

#include "net/peer/NetServerInterface.h"
#include "net/util/BitStream.h"
#include "server/console/Log.h"
#include "server/game/GameServer.h"
#include "server/game/LzmaChunk.h"
#include "server/shared/GameRpc.h"
#include "server/shared/PathUtil.h"

namespace velt {

FileDownload::FileDownload(GameServer& server) : server_(server) {}

FileDownload::~FileDownload() { Reset(); }

void FileDownload::Reset() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    active_ = false;
    phase_ = 0;
    sent_ = 0;
    compressedLength_ = 0;
    uncompressedLength_ = 0;
    compressed_.reset();
}

// Kept apart from the transfer state, so a Redirect can still name the request after Reset.
void FileDownload::SetRequest(uint8_t kind, uint32_t crc) {
    requestKind_ = kind;
    requestCrc_ = crc;
    redirected_ = false;
}

void FileDownload::Send(const BitStream& bs) {
    server_.SendRpcToPlayer(RPC_FileTransferMessage, &bs, owner_, RpcChannel::FileTransfer);
}

void FileDownload::SendKind(uint8_t kind) {
    BitStream bs;
    bs.Write(kind);
    Send(bs);
}

void FileDownload::SendFailed() { SendKind(FILE_TRANSFER_FAILED); }

void FileDownload::Start(uint8_t kind, uint32_t crc, const std::string& path, int32_t size) {
    // A download already under way is left alone, and no failure is sent for the second request.
    if (file_ != nullptr) return;
    // A pipe put in place of a model file must not block the main thread.
    std::FILE* f = size > 0 ? OpenRegularFileStream(path.c_str()) : nullptr;
    if (f == nullptr) {
        SendFailed();
        return;
    }
    file_ = f;
    // The buffer is allocated once per download and reused for every chunk.
    compressed_ = std::make_unique<uint8_t[]>(kLzmaChunkBound);
    BitStream bs;
    bs.Write(uint8_t(FILE_TRANSFER_START));
    bs.Write(kind);
    bs.Write(crc);
    Send(bs);
    active_ = true;
    phase_ = 2;
    chunkCount_ = 0;
    // Decides when the download ends. With a size of 2.5 chunks this is 2, so Tick finishes once
    // the third chunk's last piece has gone.
    wholeChunks_ = uint32_t(size) / kDownloadChunkSize;
}

void FileDownload::Redirect(const char* url) {
    // The length is capped at kMaxRedirectUrl, so a URL without a terminator is never read past
    // that point.
    const size_t length = url != nullptr ? strnlen(url, kMaxRedirectUrl) : 0;
    BitStream bs;
    bs.Write(uint8_t(FILE_TRANSFER_REDIRECT));
    bs.Write(requestKind_);
    bs.Write(requestCrc_);
    bs.Write(uint8_t(length));
    if (length != 0) bs.WriteBytes(url, int32_t(length));
    Send(bs);
    redirected_ = true;
}

void FileDownload::Finish() {
    Reset();
    SendKind(FILE_TRANSFER_DONE);
}

bool FileDownload::ReadNextChunk() {
    uint8_t chunk[kDownloadChunkSize];
    const size_t n = std::fread(chunk, 1, sizeof chunk, file_);
    if (std::ferror(file_)) return false;
    int error = 0;
    const size_t packed = CompressDownloadChunk(chunk, n, compressed_.get(), kLzmaChunkBound, error);
    if (packed == 0) {
        LogPrintf("Compress error: %d", error);
        return false;
    }
    // The piece header carries this length, and the compressed bytes go out in several pieces.
    uncompressedLength_ = uint32_t(n);
    compressedLength_ = uint32_t(packed);
    sent_ = 0;
    phase_ = 1;
    ++chunkCount_;
    return true;
}

void FileDownload::Tick() {
    if (!active_ || file_ == nullptr) return;
    if (phase_ == 2) {
        if (std::feof(file_)) {
            Finish();
            return;
        }
        // A chunk that cannot be read or packed whole would reach the client corrupted: the
        // download ends as failed instead.
        if (!ReadNextChunk()) {
            Reset();
            SendFailed();
            return;
        }
    }
    if (phase_ == 1) {
        NetServerInterface* net = server_.GetNetServer();
        const int32_t mtu = net != nullptr ? net->GetMTUSize() : 0;
        // The MTU minus kPieceHeadroom leaves room for the piece header. Without a net server, or
        // with an MTU no larger than the headroom, pieces fall to one byte each.
        const uint32_t room = mtu > kPieceHeadroom ? uint32_t(mtu - kPieceHeadroom) : 1;
        assert(sent_ <= compressedLength_);  // a chunk's pieces end at its compressed length
        const uint32_t left = compressedLength_ - sent_;
        uint32_t piece = left;
        // With a room of 1000 and 2500 compressed bytes, the pieces are 1000, 1000 and 500, and
        // only the last one is written with phase 2.
        if (left > room) {
            piece = room;
        } else {
            phase_ = 2;
        }
        BitStream bs;
        bs.Write(uint8_t(FILE_TRANSFER_PIECE));
        // The phase goes out with each piece, so 2 tells the client that this piece completes the
        // chunk.
        bs.Write(phase_);
        bs.Write(uncompressedLength_);
        bs.Write(piece);
        bs.WriteBytes(compressed_.get() + sent_, int32_t(piece));
        Send(bs);
        sent_ += piece;
    }
    // This is checked right after the last piece, so the DONE message follows without waiting for
    // a further Tick.
    if (phase_ == 2 && chunkCount_ > wholeChunks_) Finish();
}

}  // namespace velt
