/*
 * Sends a file list to one system as a header message followed by one reliable ordered message per
 * file. The files can be coded with one Huffman tree built from byte counts taken over every file.
 * On the receiving side, each file goes to the handler that PrepareReceive registered for that set
 * id and sender. The header carries the symbol counts, so the receiver rebuilds the same tree,
 * plus the file count and totals that each handler call reports. A set ends, and its receiver is
 * erased, on an empty header or after the file whose index is setCount - 1. Closed connections
 * noted on the network thread are queued under a mutex and applied on the next Update or Received.
 */
#include "net/ext/FileListTransfer.h"

#include <memory>
#include <new>

#include "net/compression/StringCompressor.h"
#include "net/ext/FileList.h"
#include "net/peer/NetPeerInterface.h"
#include "net/util/BitStream.h"
#include "net/wire/MessageIdentifiers.h"

namespace velt {

namespace {

// Names travel as texts of at most this many characters, terminator included.
constexpr int32_t kNameChars = int32_t(FileList::kMaxNameLength) + 1;
// The transport's progress notice: [92][u32 received][u32 total][u32 first piece bytes][first piece].
constexpr uint32_t kProgressHeaderBytes = 13;

// Rounds a bit count up to whole bytes: 9 bits give (9 + 7) / 8 = 2, 8 give 1, 0 gives 0.
uint32_t BytesOfBits(uint64_t bits) { return uint32_t((bits + 7) / 8); }

// Byte value counts over the data of every file of the list.
void CountBytes(const FileList& list, uint32_t counts[HuffmanEncodingTree::kSymbols]) {
    // Starting from zero, each data byte of each file adds one to the count of its value.
    for (int i = 0; i < HuffmanEncodingTree::kSymbols; ++i) counts[i] = 0;
    for (uint32_t i = 0; i < list.Size(); ++i)
        for (uint8_t b : list[i].data) ++counts[b];
}

}  // namespace

FileListTransfer::Receiver::~Receiver() {
    // An owned handler is freed with its receiver, so erasing a map entry (drop, clear or end of
    // set) is what deletes it.
    if (ownsHandler) delete handler;
}

FileListTransfer::~FileListTransfer() { Clear(); }

uint16_t FileListTransfer::PrepareReceive(FileListTransferCBInterface* handler, bool ownsHandler,
                                          PlayerID sender) {
    // Refuses when detached, when no handler is given, or when sender has no connection index;
    // nothing is registered then.
    if (netPeer_ == nullptr || handler == nullptr || netPeer_->GetIndexFromPlayerID(sender) < 0)
        return kNoFileListSet;
    auto receiver = std::make_unique<Receiver>();
    receiver->handler = handler;
    receiver->ownsHandler = ownsHandler;
    receiver->allowedSender = sender;
    const uint16_t id = setId_;
    // A receiver still waiting under this id since the counter last passed it gives way.
    DropReceiver(id);
    receivers_[id] = std::move(receiver);
    // The id is taken before the counter moves. From 0xFFFE the counter returns to 0, so
    // kNoFileListSet is never handed out as a real set id.
    setId_ = setId_ == kNoFileListSet - 1 ? 0 : uint16_t(setId_ + 1);
    return id;
}

void FileListTransfer::Send(const FileList& list, NetPeerInterface* peer, PlayerID recipient, uint16_t setId,
                            PacketPriority priority, uint8_t orderingChannel, bool compress) {
    if (peer == nullptr) return;
    const uint32_t count = list.Size();
    HuffmanEncodingTree tree;
    uint32_t counts[HuffmanEncodingTree::kSymbols] = {};
    // Each file's code, coded once: the header needs the sizes before the files go.
    std::vector<std::unique_ptr<BitStream>> coded;
    uint32_t totalBytes = 0;
    uint32_t totalCompressedBytes = 0;
    // Compression needs at least one file; an empty list is sent uncompressed whatever compress
    // says.
    if (compress && count > 0) {
        CountBytes(list, counts);
        tree.BuildFromFrequencies(counts);
        for (uint32_t i = 0; i < count; ++i) {
            auto code = std::make_unique<BitStream>();
            tree.EncodeBytes(list[i].Data(), list[i].DataLength(), *code);
            // The compressed total sums each code rounded to bytes: codes of 10 and 3 bits count 2
            // + 1 = 3.
            totalCompressedBytes += BytesOfBits(uint64_t(code->GetNumberOfBitsUsed()));
            coded.push_back(std::move(code));
        }
    }
    // This is a uint32_t sum of each entry's fileLength, so it wraps past 4 GiB.
    for (uint32_t i = 0; i < count; ++i) totalBytes += list[i].fileLength;
    const bool compressed = compress && count > 0;

    BitStream header;
    header.Write(ID_FILE_LIST_HEADER);
    header.Write(setId);
    // An empty list sends only setId and false; the receiver takes that as the whole set.
    header.Write(count > 0);
    if (count > 0) {
        header.Write(compressed);
        if (compressed)
            for (uint32_t c : counts) header.WriteCompressed(c);
        header.WriteCompressed(count);
        header.WriteCompressed(totalBytes);
        if (compressed) header.WriteCompressed(totalCompressedBytes);
    }
    // Sent first on the same ordered channel as the files, so the receiver has the compressed flag
    // and tree before any file arrives.
    peer->Send(&header, priority, RELIABILITY_RELIABLE_ORDERED, orderingChannel, recipient, false);

    for (uint32_t i = 0; i < count; ++i) {
        const FileListEntry& entry = list[i];
        BitStream message;
        message.Write(ID_FILE_LIST_FILE);
        message.Write(entry.context);
        message.Write(setId);
        // The receiver ends the set when this index equals setCount - 1.
        message.WriteCompressed(i);
        message.WriteCompressed(entry.DataLength());
        // Coded data is not byte aligned, so its exact bit length travels too; the receiver reads
        // it only when its header said compressed.
        if (compressed) message.WriteCompressed(uint32_t(coded[i]->GetNumberOfBitsUsed()));
        StringCompressor::Instance()->EncodeString(entry.filename.c_str(), kNameChars, message);
        if (compressed) {
            message.WriteRawBits(coded[i]->GetData(), coded[i]->GetNumberOfBitsUsed(), false);
            // Frees each code as soon as it is copied into its message.
            coded[i].reset();
        } else {
            message.WriteBytes(entry.Data(), int32_t(entry.DataLength()));
        }
        peer->Send(&message, priority, RELIABILITY_RELIABLE_ORDERED, orderingChannel, recipient, false);
    }
}

void FileListTransfer::DropReceiver(uint16_t setId) { receivers_.erase(setId); }

void FileListTransfer::Clear() { receivers_.clear(); }

void FileListTransfer::DropReceiversOf(PlayerID system) {
    for (auto it = receivers_.begin(); it != receivers_.end();) {
        // erase returns the next iterator, so the loop does not advance after erasing.
        if (it->second->allowedSender == system)
            it = receivers_.erase(it);
        else
            ++it;
    }
}

void FileListTransfer::ConnectionClosed(NetPeerInterface* peer, PlayerID remote) {
    (void)peer;
    // This may run on the network thread, so it only appends under the lock; receivers_ is touched
    // on the user's thread alone.
    std::lock_guard<std::mutex> lock(closedMutex_);
    closedSystems_.push_back(remote);
}

void FileListTransfer::DropClosedSystems() {
    std::vector<PlayerID> closed;
    {
        std::lock_guard<std::mutex> lock(closedMutex_);
        // The swap empties the shared list while the lock is held briefly; receivers are then
        // dropped outside the lock.
        closed.swap(closedSystems_);
    }
    for (PlayerID system : closed) DropReceiversOf(system);
}

void FileListTransfer::Detached(NetPeerInterface* peer) {
    (void)peer;
    // PrepareReceive refuses from now on; existing receivers stay.
    netPeer_ = nullptr;
}

void FileListTransfer::Update(NetPeerInterface* peer) {
    (void)peer;
    DropClosedSystems();
}

void FileListTransfer::Disconnecting(NetPeerInterface* peer) {
    (void)peer;
    Clear();
}

PluginReceiveResult FileListTransfer::Received(NetPeerInterface* peer, Packet* packet) {
    (void)peer;
    if (packet == nullptr || packet->length == 0) return PRR_CONTINUE;
    // Receivers of systems that closed are dropped before this packet is dispatched.
    DropClosedSystems();
    switch (packet->data[0]) {
        case ID_CONN_CLOSED:
        case ID_CONN_LOST: DropReceiversOf(packet->sender); return PRR_CONTINUE;
        // Header and file messages are consumed even when no receiver matches them.
        case ID_FILE_LIST_HEADER: OnHeader(*packet); return PRR_DEALLOCATE;
        case ID_FILE_LIST_FILE: OnFile(*packet, false); return PRR_DEALLOCATE;
        case ID_SPLIT_PROGRESS:
            // A notice needs at least one byte past its 13-byte header, and that byte must be the
            // file message id. A length of 13 holds no piece, and a piece of any other message is
            // passed on.
            if (packet->length <= kProgressHeaderBytes ||
                packet->data[kProgressHeaderBytes] != ID_FILE_LIST_FILE)
                return PRR_CONTINUE;
            OnFile(*packet, true);
            return PRR_DEALLOCATE;
        default: return PRR_CONTINUE;
    }
}

FileListTransfer::Receiver* FileListTransfer::ReceiverFor(uint16_t setId, const Packet& packet) {
    const auto it = receivers_.find(setId);
    // An unknown id, or a sender other than the expected one, is counted as foreign. This way no
    // system can feed files into a set prepared for another.
    if (it == receivers_.end() || it->second->allowedSender != packet.sender) {
        ++stats_.foreignMessages;
        return nullptr;
    }
    return it->second.get();
}

void FileListTransfer::OnHeader(const Packet& packet) {
    BitStream in(packet.data, packet.length, false);
    // Skips the message id byte.
    in.SkipBits(8);
    uint16_t setId = 0;
    bool nonEmpty = false;
    if (!in.Read(setId) || !in.Read(nonEmpty)) {
        ++stats_.badMessages;
        return;
    }
    Receiver* receiver = ReceiverFor(setId, packet);
    if (receiver == nullptr) return;
    if (!nonEmpty) {
        // Nothing will follow: the set is over as soon as the handler knows.
        receiver->handler->FileReceived(0, nullptr, nullptr, 0, 0, setId, 0, 0, 0, 0);
        DropReceiver(setId);
        return;
    }
    bool compressed = false;
    // Read only when compressed, and then each entry is filled or ok turns false before use.
    uint32_t counts[HuffmanEncodingTree::kSymbols];
    uint32_t setCount = 0, totalBytes = 0, totalCompressedBytes = 0;
    bool ok = in.Read(compressed);
    for (int i = 0; ok && compressed && i < HuffmanEncodingTree::kSymbols; ++i)
        ok = in.ReadCompressed(counts[i]);
    ok = ok && in.ReadCompressed(setCount) && in.ReadCompressed(totalBytes);
    if (ok && compressed) ok = in.ReadCompressed(totalCompressedBytes);
    if (!ok) {
        ++stats_.badMessages;
        return;
    }
    receiver->compressed = compressed;
    if (compressed) {
        // The tree is allocated once per receiver and rebuilt if another header arrives.
        if (!receiver->tree) receiver->tree = std::make_unique<HuffmanEncodingTree>();
        receiver->tree->BuildFromFrequencies(counts);
    } else
        totalCompressedBytes = totalBytes;
    receiver->setCount = setCount;
    receiver->totalBytes = totalBytes;
    receiver->totalCompressedBytes = totalCompressedBytes;
}

void FileListTransfer::OnFile(const Packet& packet, bool progress) {
    BitStream in(packet.data, packet.length, false);
    in.SkipBits(8);
    uint32_t partsReceived = 0, partsTotal = 0, partLength = 0;
    if (progress) {
        // The transport's three u32 fields come first. A short notice is dropped without counting,
        // and the skip below passes the file message id that opens the first piece.
        if (!in.Read(partsReceived) || !in.Read(partsTotal) || !in.Read(partLength)) return;
        in.SkipBits(8);
    }
    uint8_t context = 0;
    uint16_t setId = 0;
    if (!in.Read(context) || !in.Read(setId)) {
        ++stats_.badMessages;
        return;
    }
    Receiver* receiver = ReceiverFor(setId, packet);
    if (receiver == nullptr) return;
    uint32_t fileIndex = 0, dataLength = 0, compressedBits = 0;
    char name[kNameChars];
    if (!in.ReadCompressed(fileIndex) || !in.ReadCompressed(dataLength) ||
        (receiver->compressed && !in.ReadCompressed(compressedBits)) ||
        !StringCompressor::Instance()->DecodeString(name, kNameChars, in)) {
        ++stats_.badMessages;
        return;
    }
    // compressedBits stays 0 for uncompressed sets, so compressedBytes is 0 there.
    const uint32_t compressedBytes = BytesOfBits(compressedBits);
    FileListTransferCBInterface* handler = receiver->handler;
    // A progress notice only reports; nothing is decoded and the set never ends here.
    if (progress) {
        handler->FilePartReceived(fileIndex, name, compressedBytes, dataLength, setId, receiver->setCount,
                                  receiver->totalCompressedBytes, receiver->totalBytes, context,
                                  partsReceived, partsTotal, partLength);
        return;
    }

    // The lengths come from the sender: the bits must be in this message (every coded byte takes
    // at least one) before anything is allocated for them.
    const uint64_t unread = uint64_t(in.GetNumberOfUnreadBits());
    // An uncompressed 100-byte file needs 800 unread bits. A coded byte takes at least one bit, so
    // 10 bytes claimed in 7 bits are refused.
    const uint64_t needed = receiver->compressed ? compressedBits : uint64_t(dataLength) * 8;
    if (dataLength > FileList::kMaxDataLength || needed > unread ||
        (receiver->compressed && dataLength > compressedBits)) {
        ++stats_.badMessages;
        return;
    }
    // A zero length still allocates one byte so data.get() is not null; a failed allocation drops
    // the file uncounted.
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[dataLength == 0 ? 1 : dataLength]);
    if (!data) return;
    if (receiver->compressed) {
        // The decoder must yield exactly dataLength bytes.
        if (receiver->tree->DecodeToBuffer(in, compressedBits, dataLength, data.get()) != dataLength) {
            ++stats_.badMessages;
            return;
        }
    } else if (!in.ReadBytes(data.get(), int32_t(dataLength))) {
        ++stats_.badMessages;
        return;
    }
    // Read before the callback, since the handler may register sets that replace this receiver
    // under its id.
    const uint32_t setCount = receiver->setCount;
    handler->FileReceived(fileIndex, name, data.get(), receiver->compressed ? compressedBytes : 0, dataLength,
                          setId, setCount, receiver->totalCompressedBytes, receiver->totalBytes, context);
    // The handler may have prepared other sets meanwhile: look the receiver up again.
    if (uint64_t(fileIndex) + 1 == setCount) {
        const auto it = receivers_.find(setId);
        // Erased only if the entry still holds this handler, so a receiver that replaced it
        // survives.
        if (it != receivers_.end() && it->second->handler == handler) receivers_.erase(it);
    }
}

}  // namespace velt
