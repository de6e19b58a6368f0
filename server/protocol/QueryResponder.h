#pragma once

// The query port: server browsers and administration tools send plain datagrams starting with
// "VELT" to the game port. The network thread only sorts them into the inbox (dropping public
// requests over their sender's share there); everything here runs on the main thread once per
// pass, reads the console and the player pool like any other game code and answers on the socket
// the datagram came in on.
//
// Every public reply (and the answer to a wrong remote-console password) is held to its sender's
// gates and allowance and to the ceiling of QueryBudget. A remote-console line with the right
// password passes none of them: an administrator keeps his console whatever strangers send.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "net/peer/QueryInbox.h"
#include "net/wire/RepeatThrottle.h"
#include "server/protocol/QueryBudget.h"

namespace velt {

class GameServer;

// The header every request starts with and every reply repeats: magic, the server's address and
// port as the client wrote them, opcode.
inline constexpr size_t kQueryOpcodeOffset = 10;
// A ping is echoed only at exactly this length: the header and four bytes of the client's choosing.
inline constexpr uint32_t kQueryPingLength = 15;
// Above this many human players the player lists are not answered at all.
inline constexpr int32_t kQueryListPlayerLimit = 100;
inline constexpr size_t kQueryHostnameMax = 50;
inline constexpr size_t kQueryGameModeTextMax = 30;
inline constexpr size_t kQueryLanguageMax = 30;

// A remote-console request ('x') that carries this one byte after its command asks for the line's
// outcome: once the output lines are sent, one more datagram says whether the line did anything
// (the header, the u16 kRconOutcomeLength, which no output line has, and kRconLineDone or
// kRconLineRefused). A tool can then tell what the server did from what its answer reads like,
// which an echo or a script's print can imitate, and knows the answer is complete. A request
// without it is answered with the output alone, as clients have always been.
inline constexpr uint8_t kRconAskOutcome = 0x01;
inline constexpr uint16_t kRconOutcomeLength = 0xFFFF;
inline constexpr uint8_t kRconLineDone = 0;
inline constexpr uint8_t kRconLineRefused = 1;

class QueryResponder {
public:
    // Where a reply goes; the default sends it on the request's socket to its sender.
    using ReplySink = std::function<void(const QueuedQuery& request, const uint8_t* data, size_t length)>;

    explicit QueryResponder(GameServer& server);
    ~QueryResponder();
    QueryResponder(const QueryResponder&) = delete;
    QueryResponder& operator=(const QueryResponder&) = delete;

    // What the transport's network thread fills.
    QueryInbox& Inbox() { return inbox_; }
    void SetReplySink(ReplySink sink) { sink_ = std::move(sink); }

    // Main thread, once per pass: answers every waiting datagram, then reports what floods held
    // back. Returns how many datagrams were taken.
    uint32_t AnswerPending();
    // One datagram (the inbox has already checked the magic and the header length).
    void Answer(const QueuedQuery& request);

    // Replies sent, and requests consumed without one (gates, budgets, switched off, malformed).
    uint64_t Replies() const { return replies_; }
    uint64_t Unanswered() const { return unanswered_; }

    // The remote console's output line while one of its commands runs on this thread (the log's
    // echo sink). Does nothing otherwise.
    static void RconReply(const char* line);

private:
    enum class Line : uint8_t { Query = 1, BadRcon = 2 };

    bool AdmitLine(Line line, uint64_t key, uint32_t nowMs);
    void LogHeldBack(uint64_t key, uint32_t count);
    void ReportFloods(uint32_t nowMs);

    // The sender's entry when its gate of this kind lets the request through; null otherwise.
    QueryBudget::Sender* PassGate(const QueuedQuery& request, QueryBudget::Gate gate, uint32_t nowMs);
    std::vector<uint8_t> BuildInfo(const QueuedQuery& request);
    std::vector<uint8_t> BuildList(const QueuedQuery& request, bool detailed);
    void AnswerRcon(const QueuedQuery& request, uint32_t nowMs);
    void RefuseRcon(const QueuedQuery& request, uint32_t nowMs);
    // A public reply goes out only within the sender's allowance and the ceiling; an empty one
    // (nothing to say) not at all.
    void SendPublic(const QueuedQuery& request, QueryBudget::Sender& sender, const uint8_t* data,
                    size_t length, uint32_t nowMs);
    void SendPublic(const QueuedQuery& request, QueryBudget::Sender& sender,
                    const std::vector<uint8_t>& reply, uint32_t nowMs);
    void Send(const QueuedQuery& request, const std::vector<uint8_t>& reply);
    void Send(const QueuedQuery& request, const uint8_t* data, size_t length);

    GameServer& server_;
    QueryInbox inbox_;
    ReplySink sink_;
    QueryBudget budget_;
    RepeatThrottle lines_;
    uint64_t droppedReported_ = 0;
    uint64_t overShareReported_ = 0;
    uint64_t heldBackReported_ = 0;
    uint64_t rconUnchecked_ = 0;
    uint32_t lastReportMs_ = 0;
    uint64_t replies_ = 0;
    uint64_t unanswered_ = 0;
};

}  // namespace velt
