#include "net/wire/ProbePlanner.h"

#include <algorithm>

namespace velt {

namespace {

// Minima are kept over windows of this length, the last two.
constexpr uint64_t kMinWindowUs = 10000000;
// Before any gap between his datagrams was seen, his pass is taken to be this long.
constexpr uint64_t kUnknownPassUs = 10000;
constexpr uint64_t kMinPassUs = 2000;
constexpr uint64_t kMaxPassUs = 100000;
// Two datagrams closer than this were sent in one pass.
constexpr uint64_t kSamePassUs = 800;
// Pings go at least this often while he is active, and never more often for that reason.
constexpr uint64_t kUnknownFillGapUs = 50000;
constexpr uint64_t kMinFillGapUs = 8000;
constexpr uint64_t kMaxFillGapUs = 250000;
// A peer that echoes our last token gets a fresh one once the one it echoes is this old: well
// within a token's lifetime (DatagramProof::kLifetimeUs).
constexpr uint64_t kEchoRefreshUs = 10000000;
// After a message came without an answer, a ping goes at most this long after the one before.
constexpr uint64_t kReactiveGapUs = 20000;
// Report streams outside this pace are not aimed at.
constexpr uint64_t kMinPeriodUs = 8000;
constexpr uint64_t kMaxPeriodUs = 1000000;
// A stream that starts is pinged densely for this long, or until this many of its reports came.
constexpr uint64_t kStreamStartUs = 300000;
constexpr uint32_t kReportsToAim = 4;
// How far one missed answer moves the aim.
constexpr int64_t kAimStepUs = 1000;
// A stream whose last report is older than this is not aimed at.
constexpr uint64_t kStreamStaleUs = 2000000;

}  // namespace

void ProbePlanner::WindowMin::Add(uint64_t value, uint64_t time) {
    if (value == 0) value = 1;
    if (since == 0 || time - since >= kMinWindowUs) {
        previous = current;
        current = 0;
        since = time;
    }
    if (current == 0 || value < current) current = value;
}

uint64_t ProbePlanner::WindowMin::Get() const {
    if (current == 0) return previous;
    if (previous == 0) return current;
    return std::min(current, previous);
}

void ProbePlanner::Reset(uint64_t time) {
    *this = ProbePlanner{};
    start_ = time;
}

uint64_t ProbePlanner::RoundTripUs() const { return roundTrip_.Get(); }

uint64_t ProbePlanner::PassUs() const {
    const uint64_t pass = pass_.Get();
    return pass == 0 ? kUnknownPassUs : std::clamp(pass, kMinPassUs, kMaxPassUs);
}

uint64_t ProbePlanner::FillGapUs() const {
    const uint64_t rtt = RoundTripUs();
    if (rtt == 0) return kUnknownFillGapUs;
    // A ping reaching him just after a message of his went out is answered in the pass after
    // the next; a message waits for the first answer that follows it. A gap of the round trip
    // less two of his passes keeps that wait below one round trip and one pass; three quarters
    // of it, when an answer is lost now and then too.
    const uint64_t pass = PassUs();
    const uint64_t gap = rtt > 2 * pass ? (rtt - 2 * pass) * 3 / 4 : 0;
    return std::clamp(gap, std::max(pass, kMinFillGapUs), kMaxFillGapUs);
}

uint64_t ProbePlanner::AimUs() const {
    // Sent a round trip before his report arrives, a ping reaches him about one pass before he
    // sends it: the shortest round trip is both ways and the one pass he takes to answer.
    const int64_t rtt = int64_t(RoundTripUs());
    if (rtt == 0) return 0;
    return uint64_t(std::max<int64_t>(rtt + aimOffset_, 1));
}

void ProbePlanner::OnArrival(uint64_t time, bool proven, bool content, bool asks) {
    if (content) lastArrival_ = time;
    if (!proven) {
        if (asks) lastAsked_ = std::max<uint64_t>(time, 1);
        return;
    }
    if (firstProof_ == 0) firstProof_ = std::max<uint64_t>(time, 1);
    if (lastProvenArrival_ != 0 && time > lastProvenArrival_ && time - lastProvenArrival_ >= kSamePassUs)
        pass_.Add(time - lastProvenArrival_, time);
    lastProvenArrival_ = time;
}

uint64_t ProbePlanner::PeriodsIn(uint64_t gap) const {
    // A report lost on the way makes one gap of two periods. Each report leaves with his first
    // pass after his game queued it, so a gap also runs up to a pass long or short: rounded as it
    // is, a gap of a period and most of a pass (a 45 ms gap at a 33 ms pace and 15 ms passes)
    // would count as two, and the pace, learnt shorter, would count more gaps as two. Half a pass
    // off before rounding keeps a pace learnt a little short from shrinking further.
    const uint64_t jitter = std::min(PassUs(), reportPeriod_) / 2;
    const uint64_t steady = gap > jitter ? gap - jitter : 0;
    return std::max<uint64_t>(1, (steady + reportPeriod_ / 2) / reportPeriod_);
}

void ProbePlanner::OnReportTaken(uint64_t arrivalUs, uint64_t time) {
    if (echoes_) return;
    // A stream that starts (or starts again) is pinged densely until its pace is known.
    if (lastReport_ == 0 || arrivalUs > lastReport_ + kStreamStaleUs) denseUntil_ = time + kStreamStartUs;
    if (recentCount_ + 1 >= kReportsToAim) denseUntil_ = 0;
    if (lastReport_ != 0 && arrivalUs > lastReport_) {
        const uint64_t gap = arrivalUs - lastReport_;
        if (reportPeriod_ == 0 || gap > kStreamStaleUs) {
            if (gap >= kMinPeriodUs && gap <= kMaxPeriodUs) reportPeriod_ = gap;
            recentCount_ = 0;
        } else if (gap >= kSamePassUs) {
            const uint64_t k = PeriodsIn(gap);
            if (k <= 8) {
                const int64_t sample = int64_t(gap / k);
                reportPeriod_ = uint64_t(int64_t(reportPeriod_) + (sample - int64_t(reportPeriod_)) / 8);
            }
        }
    }
    if (arrivalUs < lastReport_) return;
    lastReport_ = arrivalUs;
    recent_[recentNext_] = arrivalUs;
    recentNext_ = (recentNext_ + 1) % kRecentReports;
    recentCount_ = std::min<uint32_t>(recentCount_ + 1, kRecentReports);
    // The pace over all of the last few: each arrival is late by part of a pass, which the span
    // of several periods shrinks to a fraction.
    if (recentCount_ >= 3 && reportPeriod_ != 0) {
        const uint32_t first = (recentNext_ + kRecentReports - recentCount_) % kRecentReports;
        uint64_t periods = 0;
        for (uint32_t i = 1; i < recentCount_; ++i)
            periods +=
                PeriodsIn(recent_[(first + i) % kRecentReports] - recent_[(first + i - 1) % kRecentReports]);
        const uint64_t span = lastReport_ - recent_[first];
        if (periods >= 2 && periods <= 4 * kRecentReports) reportPeriod_ = span / periods;
    }
    const uint64_t aim = AimUs();
    if (reportPeriod_ < kMinPeriodUs || reportPeriod_ > kMaxPeriodUs || aim == 0) return;
    // He sends a report with the first network pass after his game queues it, so each arrival is
    // late by part of a pass; where his next one comes is told best by all of the last few, each
    // carried forward by the periods since.
    const int64_t period = int64_t(reportPeriod_);
    int64_t sum = 0;
    for (uint32_t i = 0; i < recentCount_; ++i) {
        const int64_t back = int64_t(lastReport_) - int64_t(recent_[i]);
        const int64_t periods = (back + period / 2) / period;
        sum += int64_t(recent_[i]) + periods * period - int64_t(lastReport_);
    }
    const uint64_t last = uint64_t(int64_t(lastReport_) + sum / int64_t(recentCount_));
    // Pings for the reports due within the next two periods of sending time: a lost report
    // leaves the next one its ping all the same. Where in his pass his game queues the report is
    // not known, so it may leave a pass later than told: two pings a pass apart, one of which
    // reaches him in the pass before the report's, whichever pass it leaves in.
    const uint64_t pass = PassUs();
    for (uint64_t due = last + reportPeriod_;; due += reportPeriod_) {
        if (due < aim + pass || due - aim - pass <= time) continue;
        if (due - aim > time + 2 * reportPeriod_) break;
        AddTarget(due - aim - pass, due, true, time, reportPeriod_ / 3);
        AddTarget(due - aim, due, false, time, reportPeriod_ / 3);
    }
}

void ProbePlanner::OnAnswer(uint64_t sentUs, uint64_t aimedAtUs, uint64_t time, bool content) {
    if (time > sentUs) roundTrip_.Add(time - sentUs, time);
    lastAnsweredPing_ = std::max(lastAnsweredPing_, sentUs);
    if (aimedAtUs == 0) return;
    if (content) {
        ++aims_.hits;
        return;
    }
    ++(time < aimedAtUs ? aims_.early : aims_.late);
    // An answer alone. Back before the report: the ping reached him a pass or more too early;
    // its lead a pass earlier still, and the report went without an answer, to wait for the next
    // one: aim later. Back within a pass after it: the ping came in the report's own pass, and
    // its lead, in the pass before, rode back with the report: as it should be. Later than that:
    // aim earlier.
    const int64_t pass = int64_t(PassUs());
    const int64_t miss = int64_t(time) - int64_t(aimedAtUs);
    if (miss < 0)
        aimOffset_ -= kAimStepUs;
    else if (miss > pass + pass / 2)
        aimOffset_ += kAimStepUs;
    aimOffset_ = std::clamp<int64_t>(aimOffset_, -2 * pass, 2 * pass);
}

void ProbePlanner::AwaitResend(uint64_t lastSeenUs, uint64_t time) {
    if (echoes_) return;
    const uint64_t rtt = RoundTripUs();
    if (rtt == 0) return;
    // The game's client resends after three of its pings (30 ms at least).
    const uint64_t gap = resendGap_ != 0 ? resendGap_ : 3 * std::max<uint64_t>(rtt, 10000);
    const uint64_t due = lastSeenUs + gap;
    const uint64_t aim = AimUs();
    const uint64_t pass = PassUs();
    if (due < aim + pass) return;
    // Around where it should come, a pass either way.
    for (int k = -1; k <= 1; ++k) {
        const uint64_t sendAt = due - aim + uint64_t(int64_t(pass) * k);
        AddTarget(sendAt, due, k != 0, time, pass / 2);
    }
}

void ProbePlanner::OnResendGap(uint64_t gapUs) {
    if (gapUs < 20000 || gapUs > 5000000) return;
    resendGap_ =
        resendGap_ == 0 ? gapUs : uint64_t(int64_t(resendGap_) + (int64_t(gapUs) - int64_t(resendGap_)) / 4);
}

void ProbePlanner::OnEcho(uint64_t sentUs, uint64_t time) {
    echoes_ = true;
    targetCount_ = 0;
    denseUntil_ = 0;
    // A token echoed long after its ping, with no fresh one on its way: the next ping goes now.
    // One whose answer is lost leaves the old token in use for another while, well within its
    // lifetime; a token that outlived it proves nothing, and what came with it asks for a ping
    // as any unproven datagram does.
    if (time > sentUs + kEchoRefreshUs && time > lastPing_ + kEchoRefreshUs) RequestNow(time);
}

void ProbePlanner::RequestNow(uint64_t time) {
    if (requested_ == 0 || time < requested_) requested_ = std::max<uint64_t>(time, 1);
}

uint64_t ProbePlanner::NextRequested() const { return requested_ == 0 ? UINT64_MAX : requested_; }

void ProbePlanner::AddTarget(uint64_t sendAt, uint64_t aimedAt, bool lead, uint64_t time, uint64_t spread) {
    if (sendAt <= time) return;
    for (uint32_t i = 0; i < targetCount_; ++i) {
        Target& t = targets_[i];
        if (t.lead == lead && (t.aimedAt > aimedAt ? t.aimedAt - aimedAt : aimedAt - t.aimedAt) < spread) {
            t = Target{sendAt, aimedAt, lead};
            return;
        }
    }
    if (targetCount_ == kTargets) {
        // Full: the latest one goes.
        uint32_t latest = 0;
        for (uint32_t i = 1; i < targetCount_; ++i)
            if (targets_[i].sendAt > targets_[latest].sendAt) latest = i;
        if (targets_[latest].sendAt <= sendAt) return;
        targets_[latest] = Target{sendAt, aimedAt, lead};
        return;
    }
    targets_[targetCount_++] = Target{sendAt, aimedAt, lead};
}

uint64_t ProbePlanner::Sent(uint64_t time) {
    lastPing_ = time;
    requested_ = 0;
    uint64_t aimedAt = 0;
    for (uint32_t i = 0; i < targetCount_;) {
        if (targets_[i].sendAt <= time + 1000) {
            if (!targets_[i].lead) {
                aimedAt = std::max(aimedAt, targets_[i].aimedAt);
                ++aims_.sent;
            }
            targets_[i] = targets_[--targetCount_];
        } else {
            ++i;
        }
    }
    return aimedAt;
}

uint64_t ProbePlanner::NextPing() const {
    uint64_t next = NextRequested();
    for (uint32_t i = 0; i < targetCount_; ++i) next = std::min(next, targets_[i].sendAt);
    // Before its first proof a connection is pinged at its start, and then now and then while
    // something comes.
    // A message that came since the last ping without an answer is proven by the answer to the
    // next one: that one goes soon, though not more often than this for that reason (before
    // the connection's first proof, only now and then).
    // Where no answer is on its way (the last ping's came) and no stranger is about, only his
    // own datagrams come without one, and no faster than he answers: the ping goes at once.
    if (lastAsked_ != 0 && lastAsked_ >= lastPing_) {
        uint64_t gap = firstProof_ == 0 ? kUnprovenGapUs : kReactiveGapUs;
        if (firstProof_ != 0 && lastAnsweredPing_ >= lastPing_ && lastAsked_ >= strangersUntil_) gap = 0;
        next = std::min(next, lastPing_ == 0 ? lastAsked_ : std::max(lastAsked_, lastPing_ + gap));
    }
    // A ping or its answer lost on the way leaves what came unproven: while it may still wait for
    // proof, the ping goes again (before the connection's first proof, no more often than then).
    if (lastAsked_ != 0 && lastPing_ >= lastAsked_ && lastAnsweredPing_ < lastPing_ &&
        lastPing_ < lastAsked_ + kHeldLifetimeUs) {
        const uint64_t retry =
            firstProof_ == 0 ? kUnprovenGapUs : std::max(kReactiveGapUs, 2 * RoundTripUs());
        next = std::min(next, lastPing_ + retry);
    }
    if (firstProof_ == 0) return next;
    // Densely while the connection is young, sprayed and without a report stream yet, and while a
    // stream starts.
    const bool young =
        !echoes_ && lastReport_ == 0 && lastPing_ < firstProof_ + kYoungUs && lastPing_ < strangersUntil_;
    if (young) next = std::min(next, lastPing_ + kYoungGapUs);
    if (lastPing_ < denseUntil_) next = std::min(next, lastPing_ + std::min(kYoungGapUs, PassUs()));
    // Pings for what he may send at any moment, while he sends at all, unless one is due soon
    // anyway. A peer that echoes needs none: it asks for a fresh token by echoing an old one.
    if (echoes_) return next;
    const uint64_t gap = FillGapUs();
    const uint64_t fill = lastPing_ + gap;
    if (lastArrival_ != 0 && fill < lastArrival_ + kActiveUs && next > fill + gap / 2)
        next = std::min(next, fill);
    return next;
}

}  // namespace velt
