/*
 * Answers query-port datagrams on the main thread. AnswerPending gives the inbox the current
 * console password, drains it through Answer, then calls ReportFloods. Answer dispatches on the
 * opcode byte: each public kind first passes the sender's QueryBudget gate, then builds a reply
 * that SendPublic charges to the budget before Send hands it to the sink. Remote-console requests
 * go through the ban list, the login guard and the password check, then run their command inside
 * an RconReplyScope, so that RconReply can send each output line back to that request. Repeated
 * log lines share one RepeatThrottle keyed by line kind and sender, and ReportFloods logs how much
 * each counter grew, at most once every ten seconds.
 */
#include "server/protocol/QueryResponder.h"

#include <cstring>
#include <string>

#include "common/LittleEndian.h"
#include "net/crypto/ConstantTime.h"
#include "net/crypto/SecureRandom.h"
#include "net/peer/NetServerInterface.h"
#include "net/peer/SocketLayer.h"
#include "net/wire/PlayerID.h"
#include "server/console/Console.h"
#include "server/console/ConsoleVariables.h"
#include "server/console/Log.h"
#include "server/game/GameServer.h"
#include "server/game/NetworkWarnings.h"
#include "server/game/PlayerPool.h"
#include "server/game/RconLoginGuard.h"

namespace velt {

namespace {

// Line kinds share the throttle table with the sender's address in the low bits.
constexpr int kLineShift = 48;
// Runs of repeated lines and the inbox's drop count are reported at most this often.
constexpr uint32_t kReportIntervalMs = 10000;
constexpr uint32_t kThrottleEntriesLog2 = 10;

// The one remote-console request whose command runs now on this thread, and who answers it.
thread_local QueryResponder* t_rconResponder = nullptr;
// Both are set by RconReplyScope (and cleared by the destructor) and read by RconReply; being per
// thread, a command running on another thread never sees them.
thread_local const QueuedQuery* t_rconRequest = nullptr;

void PutU8(std::vector<uint8_t>& out, uint8_t v) { out.push_back(v); }
void PutU16(std::vector<uint8_t>& out, uint16_t v) {
    // Grows the buffer first, then writes into the two new bytes at its end, in WriteU16's byte
    // order.
    out.resize(out.size() + 2);
    WriteU16(out.data() + out.size() - 2, v);
}
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    out.resize(out.size() + 4);
    WriteU32(out.data() + out.size() - 4, v);
}
// A text cut to `max` bytes behind its 8- or 32-bit length.
void PutText8(std::vector<uint8_t>& out, const char* text, size_t max) {
    // strnlen stops at `max`, so a text with no terminator within `max` bytes is cut there; a null
    // text is written as length zero.
    size_t n = text != nullptr ? strnlen(text, max) : 0;
    PutU8(out, uint8_t(n));
    out.insert(out.end(), text, text + n);
}
void PutText32(std::vector<uint8_t>& out, const char* text, size_t max) {
    size_t n = text != nullptr ? strnlen(text, max) : 0;
    PutU32(out, uint32_t(n));
    // The insert is skipped when there is nothing to copy, so a null text is never used as a
    // range.
    if (n != 0) out.insert(out.end(), text, text + n);
}

// Every reply starts with the request's own header bytes, opcode included; the caller must have
// made sure the request holds kQueryHeaderSize bytes, as Answer does.
std::vector<uint8_t> StartReply(const QueuedQuery& request) {
    std::vector<uint8_t> out(request.data, request.data + kQueryHeaderSize);
    return out;
}

// One remote-console output line: header, u16 length, text.
std::vector<uint8_t> RconLine(const QueuedQuery& request, const char* text, size_t length) {
    // A log line is at most kLogLineSize bytes: it always fits the 16-bit length.
    if (length > 0xFFFF) length = 0xFFFF;
    std::vector<uint8_t> out = StartReply(request);
    // The length written is the one after clamping, so the 16-bit field and the copied bytes
    // agree.
    PutU16(out, uint16_t(length));
    out.insert(out.end(), text, text + length);
    return out;
}

// The outcome that ends a remote-console answer for a client that asked for it: header, the
// length no output line has, and whether the line did anything.
std::vector<uint8_t> RconOutcome(const QueuedQuery& request, LineOutcome outcome) {
    // Output lines are shorter than kLogLineSize, so a length of kRconOutcomeLength can only mean
    // the outcome datagram; the build fails if the log line size ever reaches it.
    static_assert(kLogLineSize - 1 < kRconOutcomeLength, "an output line could pass for the outcome");
    std::vector<uint8_t> out = StartReply(request);
    PutU16(out, kRconOutcomeLength);
    // Any outcome other than Done is reported as refused.
    PutU8(out, outcome == LineOutcome::Done ? kRconLineDone : kRconLineRefused);
    return out;
}

// The address alone, with the port given as zero, for log lines and the ban check.
std::string Dotted(uint32_t binaryAddress) {
    char text[PlayerID::kStringSize];
    return PlayerID{binaryAddress, 0}.ToString(false, text, sizeof text);
}

// Clears the remote-console reply state however the command ends.
class RconReplyScope {
public:
    // The current thread's state is saved before this request is installed, so a command run from
    // inside another remote-console command hands the outer request back when it ends.
    RconReplyScope(QueryResponder* responder, const QueuedQuery* request)
        : savedResponder_(t_rconResponder), savedRequest_(t_rconRequest), savedActive_(RconQueryActive) {
        t_rconResponder = responder;
        t_rconRequest = request;
        RconQueryActive = true;
    }
    // Runs on normal return and on exception alike, so RconReply cannot send to a request whose
    // command has finished.
    ~RconReplyScope() {
        t_rconResponder = savedResponder_;
        t_rconRequest = savedRequest_;
        RconQueryActive = savedActive_;
    }
    // A copy would restore the saved state a second time.
    RconReplyScope(const RconReplyScope&) = delete;
    RconReplyScope& operator=(const RconReplyScope&) = delete;

private:
    QueryResponder* savedResponder_;
    const QueuedQuery* savedRequest_;
    bool savedActive_;
};

}  // namespace

// The inbox and the budget each get their own salt from SecureRandomU64, as QueryBudget asks for a
// secret random one.
QueryResponder::QueryResponder(GameServer& server)
    : server_(server),
      inbox_(QueryInbox::kDefaultCapacity, QueryInbox::kConsoleCapacity, SecureRandomU64()),
      budget_(SecureRandomU64()),
      lines_(kThrottleEntriesLog2, kReportIntervalMs) {
    // Default sink: the reply goes out on the socket the request arrived on, to the address and
    // port it came from; SetReplySink can replace it.
    sink_ = [](const QueuedQuery& request, const uint8_t* data, size_t length) {
        SocketLayer::SendTo(request.socket, data, uint32_t(length), request.binaryAddress, request.port);
    };
}

// If this responder is still installed on the destroying thread, the thread-locals are cleared, so
// a later RconReply on that thread returns instead of using a destroyed object.
QueryResponder::~QueryResponder() {
    if (t_rconResponder == this) {
        t_rconResponder = nullptr;
        t_rconRequest = nullptr;
    }
}

uint32_t QueryResponder::AnswerPending() {
    // The password may change at any time (a console line, a script): the network thread sorts
    // by the one in force from this pass on.
    inbox_.SetConsolePassword(server_.GetConsole().GetStringVariable("rcon_password"));
    // Drain calls Answer once per queued datagram and returns how many it took.
    const uint32_t taken = inbox_.Drain([this](const QueuedQuery& q) { Answer(q); });
    // Called after the drain, so the reported counts include this pass's refusals.
    ReportFloods(server_.GetTickMs());
    return taken;
}

void QueryResponder::Send(const QueuedQuery& request, const uint8_t* data, size_t length) {
    // Every reply is counted here, even with no sink set; Answer compares this count before and
    // after a request to decide whether it was answered.
    ++replies_;
    if (sink_) sink_(request, data, length);
}

void QueryResponder::Send(const QueuedQuery& request, const std::vector<uint8_t>& reply) {
    Send(request, reply.data(), reply.size());
}

void QueryResponder::SendPublic(const QueuedQuery& request, QueryBudget::Sender& sender, const uint8_t* data,
                                size_t length, uint32_t nowMs) {
    // An empty reply is dropped before Spend, so it charges neither the sender's allowance nor the
    // ceiling; a refused Spend sends nothing and counts nothing.
    if (length != 0 && budget_.Spend(sender, length, nowMs)) Send(request, data, length);
}

void QueryResponder::SendPublic(const QueuedQuery& request, QueryBudget::Sender& sender,
                                const std::vector<uint8_t>& reply, uint32_t nowMs) {
    SendPublic(request, sender, reply.data(), reply.size(), nowMs);
}

QueryBudget::Sender* QueryResponder::PassGate(const QueuedQuery& request, QueryBudget::Gate gate,
                                              uint32_t nowMs) {
    // Arrive runs for every gated request, including one the gate then drops, so the sender's
    // entry is found or made before its gate is asked.
    QueryBudget::Sender& sender = budget_.Arrive(request.binaryAddress, nowMs);
    return budget_.PassGate(sender, gate, nowMs) ? &sender : nullptr;
}

bool QueryResponder::AdmitLine(Line line, uint64_t key, uint32_t nowMs) {
    RepeatThrottle::Ended ended;
    // The line kind takes bits 48 and up and the caller's key the bits below, so one address's
    // query lines and bad-password lines are throttled apart.
    const bool pass = lines_.Admit((uint64_t(line) << kLineShift) | key, nowMs, ended);
    // Admitting this key may end another key's run; that run's held-back count is logged now.
    if (ended.count != 0) LogHeldBack(ended.key, ended.count);
    return pass;
}

void QueryResponder::LogHeldBack(uint64_t key, uint32_t count) {
    // Undoes AdmitLine's packing: the low 48 bits are the caller's key, with the address from bit
    // 16 up and, for query lines, the opcode in the low byte.
    const uint64_t sender = key & ((uint64_t(1) << kLineShift) - 1);
    const std::string address = Dotted(uint32_t(sender >> 16));
    // Only the two kinds AdmitLine is called with are handled; any other value logs nothing.
    switch (Line(key >> kLineShift)) {
        case Line::Query:
            LogNetworkWarning("[query:%c] from %s %u more times", char(sender & 0xFF), address.c_str(),
                              count);
            break;
        case Line::BadRcon:
            LogNetworkWarning("BAD RCON ATTEMPT BY: %s %u more times", address.c_str(), count);
            break;
    }
}

void QueryResponder::ReportFloods(uint32_t nowMs) {
    // A signed difference of ticks, so the check holds across the 32-bit wrap: last 12000 and now
    // 25000 give 13000, which is at least 10000, so a report is due. As lastReportMs_ starts at
    // zero, the first report waits for a tick of 10000.
    if (int32_t(nowMs - lastReportMs_) < int32_t(kReportIntervalMs)) return;
    lastReportMs_ = nowMs;
    lines_.Sweep(nowMs, [this](uint64_t key, uint32_t count) { LogHeldBack(key, count); });
    // The inbox and budget counters are totals; each report logs the growth since the last one and
    // then remembers the new total.
    const uint64_t overShare = inbox_.OverShare();
    if (overShare != overShareReported_) {
        LogNetworkWarning(
            "[query] %llu queries dropped unanswered: their senders asked more often than their share "
            "(%u addresses asking a second)",
            static_cast<unsigned long long>(overShare - overShareReported_), inbox_.Senders());
        overShareReported_ = overShare;
    }
    const uint64_t dropped = inbox_.Dropped();
    if (dropped != droppedReported_) {
        LogNetworkWarning("[query] %llu queries dropped unanswered: they came faster than the server answers",
                          static_cast<unsigned long long>(dropped - droppedReported_));
        droppedReported_ = dropped;
    }
    const uint64_t heldBack = budget_.OverAddress() + budget_.OverTotal();
    if (heldBack != heldBackReported_) {
        LogNetworkWarning(
            "[query] %llu replies held back: over their address's %u bytes or all replies' %u "
            "bytes per second",
            static_cast<unsigned long long>(heldBack - heldBackReported_),
            QueryBudget::kAddressBytesPerSecond, QueryBudget::kTotalBytesPerSecond);
        heldBackReported_ = heldBack;
    }
    // Unlike the totals above, this is this responder's own count, reset to zero after each
    // report.
    if (rconUnchecked_ != 0) {
        LogNetworkWarning(
            "[query] %llu remote-console passwords not checked: locked out, or over %u checks "
            "per second",
            static_cast<unsigned long long>(rconUnchecked_), RconLoginGuard::kQueryChecksPerSecond);
        rconUnchecked_ = 0;
    }
}

void QueryResponder::Answer(const QueuedQuery& request) {
    // Shorter than the header there is no opcode to read and no header to echo, so it is only
    // counted as unanswered.
    if (request.length < kQueryHeaderSize) {
        ++unanswered_;
        return;
    }
    const uint32_t now = server_.GetTickMs();
    const ServerSettings& settings = server_.Settings();
    const char opcode = char(request.data[kQueryOpcodeOffset]);
    if (settings.logQueries != 0) {
        // Keyed by address and opcode: a browser's regular poll still shows, a flood costs a line
        // per interval.
        const uint64_t key = (RepeatThrottle::KeyOfAddress(request.binaryAddress)) | uint8_t(opcode);
        if (AdmitLine(Line::Query, key, now))
            LogNetworkWarning("[query:%c] from %s", opcode, Dotted(request.binaryAddress).c_str());
    }
    const bool query = settings.query != 0;
    const uint64_t sentBefore = replies_;
    using Gate = QueryBudget::Gate;
    // Each public kind passes its gate before its reply is built, so a dropped request costs no
    // building; SendPublic then charges the built reply.
    switch (opcode) {
        case 'p':
            // The gate is taken before the length check, so a ping of the wrong length still uses
            // up the gate's window; a valid ping is echoed back unchanged as its own reply.
            if (QueryBudget::Sender* sender = PassGate(request, Gate::Ping, now);
                sender != nullptr && request.length == kQueryPingLength)
                SendPublic(request, *sender, request.data, request.length, now);
            break;
        case 'i':
            if (!query) break;
            if (QueryBudget::Sender* sender = PassGate(request, Gate::Info, now))
                SendPublic(request, *sender, BuildInfo(request), now);
            break;
        case 'r':
            if (!query) break;
            if (QueryBudget::Sender* sender = PassGate(request, Gate::Rules, now))
                SendPublic(request, *sender, server_.GetConsole().BuildRulesReply(request.data), now);
            break;
        case 'c':
        case 'd':
            if (!query) break;
            if (QueryBudget::Sender* sender = PassGate(request, Gate::Lists, now))
                SendPublic(request, *sender, BuildList(request, opcode == 'd'), now);
            break;
        case 'x':
            // The remote console needs both query and rcon switched on; it passes no gate here,
            // only the login guard in AnswerRcon.
            if (query && settings.rcon != 0) AnswerRcon(request, now);
            break;
        default: break;
    }
    // Any Send during this request, remote-console output included, counts as an answer; a request
    // that sent nothing is counted as unanswered.
    if (replies_ == sentBefore) ++unanswered_;
}

std::vector<uint8_t> QueryResponder::BuildInfo(const QueuedQuery& request) {
    PlayerPool* pool = server_.GetPlayerPool();
    // Without a pool the reply is empty, and SendPublic drops it.
    if (pool == nullptr) return {};
    Console& console = server_.GetConsole();
    const char* password = console.GetStringVariable("password");
    std::vector<uint8_t> out = StartReply(request);
    // One flag byte: 1 when the join password is set and non-empty.
    PutU8(out, password != nullptr && password[0] != '\0' ? 1 : 0);
    PutU16(out, uint16_t(pool->GetHumanCount()));
    // The slots offered are the player limit less the NPCs, so bots do not count as places to
    // join.
    PutU16(out, uint16_t(server_.Settings().maxPlayers - pool->GetNpcCount()));
    PutText32(out, console.GetStringVariable("hostname"), kQueryHostnameMax);
    PutText32(out, console.GetStringVariable("gamemodetext"), kQueryGameModeTextMax);
    PutText32(out, console.GetStringVariable("language"), kQueryLanguageMax);
    return out;
}

std::vector<uint8_t> QueryResponder::BuildList(const QueuedQuery& request, bool detailed) {
    PlayerPool* pool = server_.GetPlayerPool();
    // Above kQueryListPlayerLimit humans no list is built; SendPublic drops the empty reply.
    if (pool == nullptr || pool->GetHumanCount() > kQueryListPlayerLimit) return {};
    NetServerInterface* net = server_.GetNetServer();
    std::vector<uint8_t> out = StartReply(request);
    // The count goes in as a zero placeholder and is patched after the loop, once the number of
    // listed players is known.
    const size_t countAt = out.size();
    PutU16(out, 0);
    uint16_t count = 0;
    for (uint16_t id = 0; id < kMaxPlayers; ++id) {
        if (!pool->IsConnected(id) || pool->IsBot(id)) continue;
        if (detailed) PutU8(out, uint8_t(id));
        PutText8(out, pool->GetName(id), kMaxPlayerName);
        PutU32(out, uint32_t(pool->GetScore(id)));
        if (detailed) {
            // Without a network server the ping is written as zero.
            const int32_t ping = net != nullptr ? net->GetLastPing(net->GetPlayerIDFromIndex(id)) : 0;
            PutU32(out, uint32_t(ping));
        }
        ++count;
    }
    WriteU16(out.data() + countAt, count);
    return out;
}

void QueryResponder::AnswerRcon(const QueuedQuery& request, uint32_t nowMs) {
    const uint8_t* data = request.data;
    const size_t length = request.length;
    constexpr size_t kPasswordAt = kQueryHeaderSize + 2;
    // At least the two-byte password length must follow the header.
    if (length <= kQueryHeaderSize + 1) return;
    // After the header H come a u16 password length P, P password bytes, a u16 command length C, C
    // command bytes and perhaps one kRconAskOutcome byte; P = 6 puts the password at H+2, the
    // command length at H+8 and the command at H+10.
    const size_t passwordLength = ReadU16(data + kQueryHeaderSize);
    if (length < kPasswordAt + passwordLength) return;

    // A banned or locked-out guesser is not even told that he guessed wrong, nor right; neither
    // is one who failed before, past the second's checks for such.
    NetServerInterface* net = server_.GetNetServer();
    // A banned address gets no reply and is not counted.
    if (net != nullptr && net->IsBanned(Dotted(request.binaryAddress).c_str())) return;
    RconLoginGuard& guard = server_.GetRconLoginGuard();
    // A refusal by the guard is counted for ReportFloods and gets no reply, so the sender learns
    // nothing of whether the password was right.
    if (guard.MayCheckQuery(request.binaryAddress, nowMs) != RconLoginGuard::QueryCheck::Check) {
        ++rconUnchecked_;
        return;
    }

    // No console value is longer than a console line: a longer attempt is wrong without comparing
    // it, so a flood of long ones costs no more than short ones (its length is the sender's own).
    const char* secret = server_.GetConsole().GetStringVariable("rcon_password");
    const size_t secretLength = secret != nullptr ? std::strlen(secret) : 0;
    if (passwordLength > kConsoleLineMax ||
        !ConstantTimeEquals(data + kPasswordAt, passwordLength, secret != nullptr ? secret : "",
                            secretLength)) {
        RefuseRcon(request, nowMs);
        return;
    }
    // The guard hears of the success before the command part is parsed, so a right password
    // followed by a malformed command still counts as a success.
    guard.Succeeded(request.binaryAddress, nowMs);

    const size_t commandAt = kPasswordAt + passwordLength + 2;
    // A right password without a complete command part ends with no reply at all.
    if (length < commandAt) return;
    const size_t commandLength = ReadU16(data + commandAt - 2);
    if (length < commandAt + commandLength) return;
    // A command longer than a console line is cut to kConsoleLineMax bytes; the zeroed buffer
    // keeps the cut text terminated.
    const size_t taken = commandLength < kConsoleLineMax ? commandLength : kConsoleLineMax;
    char command[kConsoleLineMax + 1] = {};
    std::memcpy(command, data + commandAt, taken);
    // The outcome is asked for only when exactly one byte follows the command and that byte is
    // kRconAskOutcome; any other trailing data gets the output alone.
    const bool asksOutcome =
        length == commandAt + commandLength + 1 && data[commandAt + commandLength] == kRconAskOutcome;

    // Who ran what, as for a player in the game; logged before the reply scope opens, so that the
    // sender's output holds the command's lines only.
    if (command[0] != '\0') {
        char sender[PlayerID::kStringSize];
        LogPrintf("RCON (Query): [%s] sent command: %s%s",
                  PlayerID{request.binaryAddress, request.port}.ToString(true, sender, sizeof sender),
                  command, ZeroByteCutNote(reinterpret_cast<const char*>(data + commandAt), taken).c_str());
    }
    LineOutcome outcome;
    {
        // While the scope is open, the command's output lines reach RconReply and go to this
        // request; the scope closes before the outcome datagram is sent.
        RconReplyScope scope(this, &request);
        outcome = server_.GetConsole().Execute(command);
    }
    // Sent with Send, not SendPublic: like the output, the outcome is not held to the budget.
    if (asksOutcome) Send(request, RconOutcome(request, outcome));
}

void QueryResponder::RefuseRcon(const QueuedQuery& request, uint32_t nowMs) {
    const std::string address = Dotted(request.binaryAddress);
    // Throttled per address, so a flood of wrong passwords logs one line, then a count of the rest
    // when the run ends.
    if (AdmitLine(Line::BadRcon, RepeatThrottle::KeyOfAddress(request.binaryAddress), nowMs))
        LogNetworkWarning("BAD RCON ATTEMPT BY: %s", address.c_str());
    // Counted apart from the game's logins, and never more than a lock of this port for the rest of
    // the minute: anyone can write any address on a datagram, a playing admin's included.
    if (const uint32_t lockedMs = server_.GetRconLoginGuard().QueryFailed(request.binaryAddress, nowMs))
        LogGuesserWarning(
            "RCON: %s failed %u logins within a minute: its remote console on the query port is "
            "locked for %u seconds.",
            address.c_str(), unsigned(RconLoginGuard::kMaxFailures), unsigned((lockedMs + 999) / 1000));
    // sizeof counts the terminator, hence the minus one below.
    static constexpr char kInvalid[] = "Invalid RCON password.";
    // The refusal is a public reply: the remote-console path passed no gate, so Arrive finds or
    // makes the sender's entry here, and the line is charged to its allowance and the ceiling.
    SendPublic(request, budget_.Arrive(request.binaryAddress, nowMs),
               RconLine(request, kInvalid, sizeof kInvalid - 1), nowMs);
}

void QueryResponder::RconReply(const char* line) {
    // Outside a running remote-console command this thread has no responder or request installed,
    // and the line is dropped.
    if (!RconQueryActive || t_rconResponder == nullptr || t_rconRequest == nullptr || line == nullptr) return;
    // Each output line becomes its own datagram, sent without any budget.
    t_rconResponder->Send(*t_rconRequest, RconLine(*t_rconRequest, line, std::strlen(line)));
}

}  // namespace velt
