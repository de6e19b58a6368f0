#pragma once
// When the server pings a player, so that nearly every datagram he sends carries the answer that
// proves it his (see DatagramProof).
//
// The game's client answers a ping once, in the datagram of its next network pass after the one
// that read it. So a datagram of his carries an answer only when a ping reached him during the
// pass before it, and a ping that comes at another moment is answered in a datagram of its own.
// Pings go:
// - with every datagram that carries reliable messages (its answer acknowledges them);
// - aimed at his movement reports, which come at a steady pace: timed to reach him one pass
//   before his next report is sent, learnt from when the answers come back. His last reports'
//   arrivals tell how long each waited for his pass, and so in which pass the next ones leave:
//   one ping each where they tell, two where they leave a choice of passes;
// - at least every few tens of milliseconds while he is active, and about once a round trip
//   while he is not (his chat lines and other messages come at no set time: the next answer
//   proves them, one pass after it reaches him); closer where their answers are lost;
// - densely while a connection is young (the join's messages), and aimed at the resends of his
//   that a stranger's spray kept from being taken.
// Nothing a stranger sends in his name changes how often he is pinged, but for a young
// connection's dense pings: what proves nothing does not count as his being active, and while
// strangers are about it asks for no ping sooner than the fill pings go.

#include <array>
#include <cstdint>

namespace velt {

class ProbePlanner {
public:
    // Before its first proof a connection is pinged once in a while, when something came: a
    // stranger who found the connection cookie of someone's address must not make us send that
    // address a stream (4 pings a second at most; a join's ping still goes at once, the first).
    static constexpr uint64_t kUnprovenGapUs = 250000;
    // A report stream that starts is pinged every pass (or this often, the shortest pass of the
    // game's client) until its pace is known.
    static constexpr uint64_t kDenseGapUs = 5000;
    // The join's own reliable messages come within this long of the first proof (a join on a link
    // of 350 ms each way took 2.9 s from the first datagram): they tell nothing of whether he
    // talks, and a joining player who is sprayed must not be pinged as one who does.
    static constexpr uint64_t kJoiningUs = 3000000;
    // Silence after which a connection is pinged less often for the sake of what it may send:
    // a moving player's reports come every 33-250 ms, so a second without one means he stopped
    // (no measurement recorded).
    static constexpr uint64_t kActiveUs = 1000000;
    // How long a datagram without an answer waits for a later one's proof, and how long the ping
    // it asked for goes again while its answer is lost (joins through 20% loss each way: p99
    // 11.4 s with the retry, 14.4 s without; see the retry in NextPing).
    static constexpr uint64_t kHeldLifetimeUs = 1000000;

    void Reset();

    // A datagram of the connection arrived; proven: its sender's own; content: it carried a
    // message for the game (the transport's own, answers and keep-alives, do not keep the pings
    // going).
    // asks: it carried a message at all (a connection not proven yet is pinged for it).
    void OnArrival(uint64_t time, bool proven, bool content, bool asks);
    // A movement report of his that arrived at arrivalUs was taken.
    void OnReportTaken(uint64_t arrivalUs, uint64_t time);
    // An answer to ping came back at time; content: its datagram carried more than answers.
    void OnAnswer(uint64_t sentUs, uint64_t aimedAtUs, uint64_t time, bool content);
    // A reliable message of his last seen at lastSeenUs waits for a resend that must prove itself.
    // gapUs: his resend delay as this message's copies tell it (0: as his others' do).
    void AwaitResend(uint64_t lastSeenUs, uint64_t gapUs, uint64_t time);
    // Two copies of one message of his came this far apart: his resend delay, or a few of them.
    void OnResendGap(uint64_t gapUs);
    // How long his client waits before it resends a message.
    uint64_t ResendGapUs() const;
    // A proven datagram's answer, to the ping sent at sentUs, repeated one given before: the peer
    // echoes our last token with everything it sends, so what it sends proves itself without
    // pings of its own. It is pinged only for a fresh token now and then: no ping rides with its
    // reliable messages (its acknowledgements prove themselves) or is aimed at its reports and
    // resends.
    void OnEcho(uint64_t sentUs, uint64_t time);
    bool Echoes() const { return echoes_; }
    // A ping as soon as possible (the peer's own occasional ping).
    void RequestNow(uint64_t time);
    // A stranger's datagram showed itself; until untilUs the connection counts as sprayed.
    void OnStrangers(uint64_t untilUs) { strangersUntil_ = untilUs; }
    // Until untilUs his reliable messages are taken on their own proof only.
    void OnDoubt(uint64_t untilUs) { doubtUntil_ = untilUs; }
    // A reliable message of his was taken.
    void OnReliableTaken(uint64_t time);
    // A ping was written at time; returns when the message it was aimed at should arrive (0: none).
    uint64_t Sent(uint64_t time);

    // Fetches what each arrival reads.
    void Prefetch() const {
        const char* self = reinterpret_cast<const char*>(this);
        for (const char* line = self; line < reinterpret_cast<const char*>(&lastReport_); line += 64)
            __builtin_prefetch(line);
    }

    // When the next ping is due; UINT64_MAX: none.
    uint64_t NextPing() const;
    // When the next ping asked for with RequestNow is due.
    uint64_t NextRequested() const;
    // The shortest round trip of late (0: none measured), the client's pass as it looks from here.
    // The round trips are those the peer files too: each from a ping's send to the arrival of the
    // datagram that answered it (DatagramProof::Ping::answeredUs).
    uint64_t RoundTripUs() const;
    uint64_t PassUs() const;
    uint64_t ReportPeriodUs() const { return reportPeriod_; }

private:
    // A plan makes at most two pings for each of the three or so reports due within two periods
    // (see PlanReportPings): twice that leaves room for a plan that overlaps one not yet sent.
    static constexpr uint32_t kTargets = 12;
    // A ping to send at sendAt for a message of his expected at aimedAt; a lead goes a pass ahead
    // of the one that counts for the aim (see AwaitResend). Those for his reports are planned
    // afresh with each one that comes.
    struct Target {
        uint64_t sendAt;
        uint64_t aimedAt;
        bool lead;
        bool report;
    };
    void AddTarget(const Target& target, uint64_t time, uint64_t spread);
    void PlanReportPings(uint64_t time);
    void DropReportTargets();
    // Where his last report would have arrived but for how long it waited for his pass: all of
    // the last few, each carried forward by the periods since.
    uint64_t SmoothedLastReportUs() const;
    // Where in his pass his last report was queued, as a range of how long it waited for the pass
    // that sent it; false where his last few reports do not tell. margins: allowing for the
    // link's jitter and the error of the measured pace.
    bool LastReportWait(bool margins, int64_t& shortest, int64_t& longest) const;
    // His report pace, and how far off it may be per period.
    uint64_t SteadyPeriodUs() const;
    uint64_t SteadyPeriodErrorUs() const;
    // How far the link moves one arrival of his against another, as his reports show it.
    uint64_t JitterUs() const;
    void LearnReportPass(uint64_t gap, uint64_t periods);
    // His pass as his reports tell it (0: not yet).
    uint64_t ReportPassUs() const;
    // His pass as the difference between his reports' two sizes of gap (0: not told).
    uint64_t SplitPassUs() const;
    uint64_t FillGapUs() const;
    // The same for a player who has sent nothing for a while: about a round trip.
    uint64_t IdleFillGapUs() const;
    // The gap the fill pings keep now (0: none go).
    uint64_t FillGapNowUs(bool reportsAimedAt) const;
    // A gap between pings, shortened for the share of late whose answers did not come back.
    uint64_t ShortenedByLoss(uint64_t gap) const;
    // How many report periods a gap between two reports' arrivals spans.
    uint64_t PeriodsIn(uint64_t gap) const;
    uint64_t AimUs() const;

    // What every arrival and every look at the next ping read comes first (see Prefetch).
    // Asked for with RequestNow and not sent yet (0: none).
    uint64_t requested_ = 0;
    uint32_t targetCount_ = 0;
    // When its first datagram proved itself (0: none yet).
    uint64_t firstProof_ = 0;
    uint64_t strangersUntil_ = 0;
    uint64_t doubtUntil_ = 0;
    uint64_t lastReliable_ = 0;
    bool echoes_ = false;
    // Until when pings go densely while a report stream starts.
    uint64_t denseUntil_ = 0;
    uint64_t lastPing_ = 0;
    // When the latest ping that was answered was sent.
    uint64_t lastAnsweredPing_ = 0;
    uint64_t lastArrival_ = 0;
    uint64_t lastAsked_ = 0;
    uint64_t lastProvenArrival_ = 0;
    // Pings sent of late, and how many of them were answered.
    uint32_t pingsSent_ = 0;
    uint32_t pingsAnswered_ = 0;
    // Two windows of minima, so that an old minimum ages out.
    struct WindowMin {
        uint64_t current = 0, previous = 0, since = 0;
        void Add(uint64_t value, uint64_t time);
        uint64_t Get() const;
    };
    WindowMin roundTrip_;
    WindowMin pass_;
    // The report stream.
    uint64_t lastReport_ = 0;
    uint64_t reportPeriod_ = 0;
    // Enough reports to bound his last one's wait to a fraction of a pass (each carried forward
    // tightens the bound by where in his pass it was queued), few enough that a wandering report
    // timer has not moved far over them: half a second at a 33 ms pace.
    static constexpr uint32_t kRecentReports = 16;
    std::array<uint64_t, kRecentReports> recent_{};
    // Each recent report's place in the stream, in periods from its start (a lost one leaves a gap).
    std::array<uint64_t, kRecentReports> recentIndex_{};
    uint64_t reportIndex_ = 0;
    // His pace, fitted to his reports' arrivals since the stream's start: each arrival is late by
    // up to a pass, which a fit over many shrinks far below what the span between two leaves.
    struct PaceFit {
        uint64_t start = 0, startIndex = 0;
        uint32_t count = 0;
        double sumK = 0, sumA = 0, sumKK = 0, sumKA = 0;
        void Restart(uint64_t arrival, uint64_t index);
        void Add(uint64_t arrival, uint64_t index);
        // 0: not enough reports.
        double Period() const;
    };
    PaceFit pace_;
    // His pass as his reports' gaps tell it: each is a whole number of passes.
    uint64_t reportPass_ = 0;
    // Mean gaps between consecutive reports shorter and longer than the pace.
    struct GapMean {
        uint64_t us = 0;
        uint32_t count = 0;
        // A mean over the last `most` or so.
        void Add(uint64_t value, uint32_t most);
    };
    GapMean shortGaps_, longGaps_, passMean_;
    // How far his gaps are from whole numbers of passes, on the mean.
    GapMean drift_;
    uint64_t jitter_ = 0;
    // The latest report a ping was sent for.
    uint64_t pingedDue_ = 0;
    uint32_t recentNext_ = 0;
    uint32_t recentCount_ = 0;
    // How much earlier than the shortest round trip before a report's arrival its ping is sent.
    int64_t aimOffset_ = 0;
    // His resend delay as the last few gaps between copies of his messages told it.
    // A median over eight stands with three copies lost or held back on the way.
    static constexpr uint32_t kResendGaps = 8;
    std::array<uint64_t, kResendGaps> resendGapSamples_{};
    uint32_t resendGapNext_ = 0;
    uint32_t resendGapCount_ = 0;
    std::array<Target, kTargets> targets_{};
    // Spans of sending time in which the pings go every few milliseconds (see AwaitResend).
    struct Span {
        uint64_t from = 0, until = 0;
    };
    void AddSpan(const Span& span, uint64_t time);
    // Each awaited resend makes two spans (it and the next one, see AwaitResend): room for two
    // messages awaiting theirs at once, the one ending first giving way to a third.
    static constexpr uint32_t kSpans = 4;
    std::array<Span, kSpans> spans_{};
};

}  // namespace velt
