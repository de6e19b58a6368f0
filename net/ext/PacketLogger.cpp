/*
 * Formats one comma-separated log line per raw datagram and per received reliability-layer
 * message, and passes it to Emit, which holds lineLock_ while the virtual WriteLog writes it. The
 * base writes to standard output. The console variant queues lines under the same lock, and Update
 * hands them to a LogCommandParser on the receiving thread. The file variant writes to a CSV file
 * it opens on first attach. The peer's own address is read when attached and when started, and is
 * packed into one atomic so the hooks can print it without calling the peer.
 */
#include "net/ext/PacketLogger.h"

#include <cstdio>

#include "net/ext/LogCommandParser.h"
#include "net/util/Clock.h"
#include "net/wire/MessageIdentifiers.h"

namespace velt {

namespace {

// snprintf cuts any longer line to 255 characters plus its terminator, so a line that is too long
// loses its end, including the line break.
constexpr size_t kLineBytes = 256;
// The same name is registered with the parser in SetLogCommandParser and passed with every Log
// call, so the two must match.
constexpr const char* kConsoleChannel = "PacketConsoleLogger";

// Microseconds to milliseconds, truncated to 32 bits: for example, 5,000,999 µs gives 5000.
uint32_t Milliseconds(uint64_t timeUs) { return static_cast<uint32_t>(timeUs / 1000u); }

}  // namespace

void PacketLogger::Attached(NetPeerInterface* peer) {
    peer_ = peer;
    // The address is read as soon as the logger is attached, and read again in Started, so a peer
    // attached before it started is logged with the address it has once running.
    RememberLocalAddress();
}

void PacketLogger::Detached(NetPeerInterface* peer) {
    // A detach from some other peer leaves the held peer in place.
    if (peer_ == peer) peer_ = nullptr;
}

void PacketLogger::Started(NetPeerInterface* peer) {
    (void)peer;
    RememberLocalAddress();
}

void PacketLogger::RememberLocalAddress() {
    // With no peer, the last stored value stays, which is 0 before any read and is printed as 0:0.
    if (peer_ == nullptr) return;
    const PlayerID own = peer_->GetInternalID();
    // The address goes in bits 16 to 47 and the port in the low 16 bits: address 1 with port 7777
    // packs to 65536 + 7777 = 73313.
    localAddress_.store(uint64_t{own.binaryAddress} << 16 | own.port);
}

PlayerID PacketLogger::LocalAddress() const {
    const uint64_t packed = localAddress_.load();
    // A single load yields an address and a port from the same store, so a line never mixes two
    // reads.
    return PlayerID{static_cast<uint32_t>(packed >> 16), static_cast<uint16_t>(packed & 0xFFFFu)};
}

void PacketLogger::LogHeader() {
    // The column order matches the format strings of LogRaw and InternalMessage.
    Emit("S|R,Typ,Pckt#,Frm #,PktID,BitLn,Time     ,Local IP:Port   ,RemoteIP:Port\n");
}

void PacketLogger::Emit(const char* line) {
    // Lines from different peer threads are written one at a time, and the subclasses' WriteLog
    // relies on this lock for pending_ and file_.
    std::lock_guard<std::mutex> hold(lineLock_);
    WriteLog(line);
}

void PacketLogger::WriteLog(const char* line) { std::fputs(line, stdout); }

const char* PacketLogger::UserIDToString(uint8_t id) const {
    switch (id) {
        case ID_VEHICLE_SYNC: return "ID_VEHICLE_SYNC";
        case 201: return "ID_RCON_COMMAND";
        case 202: return "ID_RCON_RESPONCE";
        case ID_AIM_SYNC: return "ID_AIM_SYNC";
        case ID_WEAPONS_UPDATE: return "ID_WEAPONS_UPDATE";
        case ID_STATS_UPDATE: return "ID_STATS_UPDATE";
        case ID_PLAYER_SYNC: return "ID_PLAYER_SYNC";
        case ID_UNOCCUPIED_SYNC: return "ID_UNOCCUPIED_SYNC";
        case ID_TRAILER_SYNC: return "ID_TRAILER_SYNC";
        case ID_PASSENGER_SYNC: return "ID_PASSENGER_SYNC";
        case ID_SPECTATOR_SYNC: return "ID_SPECTATOR_SYNC";
        default: return "Unknown";
    }
}

void PacketLogger::RawSend(const uint8_t* data, uint32_t bitLength, PlayerID remote) {
    LogRaw("Snd", data, bitLength, remote);
}

void PacketLogger::RawReceive(const uint8_t* data, uint32_t bitLength, PlayerID remote) {
    LogRaw("Rcv", data, bitLength, remote);
}

void PacketLogger::LogRaw(const char* direction, const uint8_t* data, uint32_t bitLength, PlayerID remote) {
    // A null datagram or one shorter than a byte is logged with id 0 rather than read.
    const uint8_t id = data != nullptr && bitLength >= 8 ? data[0] : 0;
    const PlayerID local = LocalAddress();
    const int32_t bits = static_cast<int32_t>(bitLength);
    const int32_t now = static_cast<int32_t>(GetTimeMs());
    char line[kLineBytes];
    // With names on, the id column is unpadded text; with names off, it and the bit length are
    // right-aligned in five places.
    if (printId_.load()) {
        std::snprintf(line, sizeof line, "%s,Raw,NIL,NIL,%s,%i,%i,%u:%i,%u:%i\n", direction,
                      UserIDToString(id), bits, now, local.binaryAddress, local.port, remote.binaryAddress,
                      remote.port);
    } else {
        std::snprintf(line, sizeof line, "%s,Raw,  NIL,  NIL,%5i,%5i,%i,%u:%i,%u:%i\n", direction, id, bits,
                      now, local.binaryAddress, local.port, remote.binaryAddress, remote.port);
    }
    Emit(line);
}

void PacketLogger::InternalMessage(const InternalPacket& message, uint32_t frameNumber, PlayerID remote,
                                   uint64_t timeUs, bool isSend) {
    // Only received messages with at least one whole byte are logged; every send is skipped.
    if (isSend || message.data == nullptr || message.bitLength < 8) return;
    const uint8_t* data = message.data;
    // Byte 5 is there only in a message longer than 40 bits.
    const bool hasByte5 = message.bitLength > 40;
    // A timestamped message is recognised only when byte 5 exists, because its content id is read
    // from there.
    const bool timestamped = hasByte5 && data[0] == ID_TIMESTAMPED;
    // An RPC call is recognised either at byte 0 or at byte 5 behind a timestamp.
    const bool rpc = data[0] == ID_RPC_CALL || (timestamped && data[5] == ID_RPC_CALL);

    const char* type = "Nrm";
    uint8_t id = data[0];
    if (rpc) {
        // A call is named by its own id, the byte after the RPC identifier.
        type = "Rpc";
        const uint32_t at = timestamped ? 6 : 1;
        // The call id is read only when its whole byte is there: a timestamped call needs 56 bits
        // for byte 6, and anything shorter logs 0.
        id = message.bitLength >= (at + 1) * 8 ? data[at] : 0;
    } else if (timestamped) {
        type = "Tms";
        id = data[5];
    }

    const PlayerID local = LocalAddress();
    const int32_t number = message.messageNumber;
    const int32_t frame = static_cast<int32_t>(frameNumber);
    const int32_t bits = static_cast<int32_t>(message.bitLength);
    const int32_t time = static_cast<int32_t>(Milliseconds(timeUs));
    char line[kLineBytes];
    // RPC lines print the call id as a number even with names on, since UserIDToString names
    // message ids.
    if (printId_.load() && !rpc) {
        std::snprintf(line, sizeof line, "Rcv,%s,%i,%i,%s,%i,%i,%u:%i,%u:%i\n", type, number, frame,
                      UserIDToString(id), bits, time, local.binaryAddress, local.port, remote.binaryAddress,
                      remote.port);
    } else if (printId_.load()) {
        std::snprintf(line, sizeof line, "Rcv,%s,%i,%i,%i,%i,%i,%u:%i,%u:%i\n", type, number, frame, id, bits,
                      time, local.binaryAddress, local.port, remote.binaryAddress, remote.port);
    } else {
        std::snprintf(line, sizeof line, "Rcv,%s,%5i,%5i,%5i,%5i,%i,%u:%i,%u:%i\n", type, number, frame, id,
                      bits, time, local.binaryAddress, local.port, remote.binaryAddress, remote.port);
    }
    Emit(line);
}

// ---- console ------------------------------------------------------------------------------------------

void PacketConsoleLogger::SetLogCommandParser(LogCommandParser* parser) {
    // The parser is stored before the channel is added, so WriteLog starts queueing for it at
    // once.
    logCommandParser_.store(parser);
    if (parser != nullptr) parser->AddChannel(kConsoleChannel);
}

void PacketConsoleLogger::WriteLog(const char* line) {
    // With no parser, lines are discarded rather than queued, so lines written before a parser is
    // set never reach it.
    if (logCommandParser_.load() == nullptr) return;
    // The cap bounds memory when Update is not called: with 4096 lines waiting, the next line only
    // raises droppedLines_.
    if (pending_.size() >= kMaxPendingLines) {
        droppedLines_.fetch_add(1);
        return;
    }
    pending_.emplace_back(line);
}

void PacketConsoleLogger::Update(NetPeerInterface* peer) {
    (void)peer;
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> hold(lineLock_);
        // The swap empties the queue under the lock, and the parser is called outside it, so peer
        // threads writing lines do not wait on the parser.
        lines.swap(pending_);
    }
    LogCommandParser* parser = logCommandParser_.load();
    // When no parser is present by now, the lines just taken are dropped.
    if (parser == nullptr) return;
    for (const std::string& line : lines) parser->Log(kConsoleChannel, "%s", line.c_str());
}

// ---- file ---------------------------------------------------------------------------------------------

PacketFileLogger::~PacketFileLogger() {
    // The file stays open across detaches and is closed only here.
    if (file_ != nullptr) std::fclose(file_);
}

void PacketFileLogger::Attached(NetPeerInterface* peer) {
    PacketLogger::Attached(peer);
    {
        std::lock_guard<std::mutex> hold(lineLock_);
        // The lock guards file_, so only one of two concurrent attaches opens a file.
        if (file_ != nullptr) return;  // attached again: the lines go on into the same file
        char name[32];
        // The name is at most 9 + 11 + 4 characters plus the terminator, which fits in 32 bytes.
        std::snprintf(name, sizeof name, "PacketLog%i.csv", static_cast<int32_t>(GetTimeMs()));
        fileName_ = name;
        file_ = std::fopen(name, "wt");
        // Without a file no header is written, and WriteLog then drops every line.
        if (file_ == nullptr) return;
    }
    // The header is written after the block releases the lock, because Emit takes lineLock_ and
    // std::mutex cannot be locked twice by one thread.
    LogHeader();
}

void PacketFileLogger::Detached(NetPeerInterface* peer) {
    PacketLogger::Detached(peer);
    std::lock_guard<std::mutex> hold(lineLock_);
    // Flushing on detach puts the lines on disk while keeping the file open for a later attach.
    if (file_ != nullptr) std::fflush(file_);
}

void PacketFileLogger::WriteLog(const char* line) {
    // Called with lineLock_ held through Emit; without a file the line is lost.
    if (file_ != nullptr) std::fputs(line, file_);
}

}  // namespace velt
