#include "net/wire/ProbePlanner.h"

#include <algorithm>
#include <cmath>

namespace velt {

namespace {

// The shortest round trip is kept over windows of this length, the last two: a route that got
// longer is seen within 10-20 s, while one slow answer never lengthens it.
constexpr uint64_t kMinWindowUs = 10000000;
// Before any gap between his datagrams was seen, his pass is taken to be this long: between the
// game client's passes of 5 and 15 ms. It is held within what a game's network pass can be.
constexpr uint64_t kUnknownPassUs = 10000;
constexpr uint64_t kMinPassUs = 2000;
constexpr uint64_t kMaxPassUs = 100000;
// Two datagrams closer than this were sent in one pass: less than half the shortest pass of the
// game's client (5 ms) and more than a link moves one arrival against another (kWaitJitterUs).
constexpr uint64_t kSamePassUs = 800;
// Pings go at least this often while he is active, and never more often for that reason. Before
// a round trip is known, the gap a 90 ms one would give (no measurement recorded); at most every
// 8 ms or one pass of his, whichever is longer (a ping in every pass of a 5 ms client would be
// most of what he is sent); at least every 250 ms, a standing player's report pace.
constexpr uint64_t kUnknownFillGapUs = 50000;
constexpr uint64_t kMinFillGapUs = 8000;
constexpr uint64_t kMaxFillGapUs = 250000;
// A fill gap is this share of the round trip less two of his passes: the rest is the slack that
// keeps a message's wait for its answer within a round trip and a pass when one answer of a few
// is lost.
constexpr uint64_t kFillShareNum = 3;
constexpr uint64_t kFillShareDen = 4;
// Pings counted for the share whose answers come back: the last half to whole of this many.
// A quarter of it must have gone before the share counts, and a share of 15/16 or more counts
// as a clean link (a choice, no measurement recorded: the loss tests lose 5% or 20% each way,
// so a third to a tenth of the answers, well below it).
constexpr uint32_t kAnswerWindow = 64;
constexpr uint32_t kCleanAnsweredNum = 15;
constexpr uint32_t kCleanAnsweredDen = 16;
// A peer that echoes our last token gets a fresh one once the one it echoes is this old: well
// within a token's lifetime (DatagramProof::kLifetimeUs). bench_net_compare, 200 clients: server
// CPU per million messages 16.9 s with fill pings to such peers, 9.9-13.5 s with this.
constexpr uint64_t kEchoRefreshUs = 10000000;
// After a message came without an answer, a ping goes at most this long after the one before
// (no measurement recorded: four of the game client's shortest passes, so that a burst of
// unanswered datagrams draws one ping, not one each).
constexpr uint64_t kReactiveGapUs = 20000;
// A ping whose answer did not come goes again after this many round trips: its answer may still
// be on its way after one. Joins through 20% loss each way at 5 ms passes: p99 11.4 s with the
// retry, 14.4 s without (120 joins each).
constexpr uint64_t kRetryRoundTrips = 2;
// Report streams outside this pace are not aimed at: faster than every 8 ms a fill ping already
// comes with nearly every report, slower than a second they are not a stream.
constexpr uint64_t kMinPeriodUs = 8000;
constexpr uint64_t kMaxPeriodUs = 1000000;
// A stream that starts is pinged densely for this long, or until this many of its reports came:
// four reports tell a pace (three gaps, one of which may be a pass off); at a standing player's
// 250 ms the fourth takes longer than 300 ms, and his stream is aimed at from the reports' pace
// alone after that.
constexpr uint64_t kStreamStartUs = 300000;
constexpr uint32_t kReportsToAim = 4;
// A report timer's period wanders: where the next report comes is told by the last few only
// (eight: a quarter second at a 33 ms pace).
constexpr uint32_t kSmoothedReports = 8;
// The recent pace follows each new gap by this share of what it differs by (a moving average
// over about eight gaps, a quarter second at 33 ms: a gap a pass off moves it an eighth of a
// pass), and a gap longer than kMaxGapPeriods periods is a stream that stopped.
constexpr int64_t kPaceSmoothing = 8;
constexpr uint64_t kMaxGapPeriods = 8;
// Each size of gap between his reports is measured over this many of late; his pass over this
// many gaps, which shrinks the link's jitter in it sixteenfold (and over kGapsToSplit * 4 how far
// his gaps stray from whole passes).
constexpr uint32_t kGapsToSplit = 8;
constexpr uint32_t kPassGaps = 256;
// A pass this short costs a report that waits for the next one's answer less than the game's tick.
constexpr uint64_t kShortPassUs = 8000;
// Reports this often cost a ping each that shows in what a moving player is sent: a moving
// player at 33 ms and 5, 15, 30 ms passes was sent 552-624 bytes a second with a ping for each
// of two passes, over the bound of a tenth more than a player among three others (370).
constexpr uint64_t kFastReportsUs = 50000;
// How far one answer that came alone moves the aim, and how far the aim may move in all: a
// millisecond is a fifth of the shortest pass, and two passes either way cover a round trip
// measured a pass short or long, beyond which the round trip itself is wrong. Aimed by the round
// trip alone, a steady reporter at 5 ms passes had his reports' p99 at 54.5 ms against 30.5 ms
// allowed (net_channel_proof_test, GameLikeClient.ReportsAreTakenAsBeforeTheProof).
constexpr int64_t kAimStepUs = 1000;
constexpr int64_t kAimMostPasses = 2;
// How far inside the one pass of his in which a ping must reach him the pings for a resend are
// aimed: more than the link moves an arrival, less than the shortest pass of a game client
// (5 ms); and the second, that much earlier again.
constexpr uint64_t kResendEdgeUs = 1500;
// How long before that edge they go too, and how often: a pass of the game's client that runs
// long takes up to twice its 5 ms, and every 2.5 ms one of them is read in each of its passes.
constexpr uint64_t kResendSpanUs = 9000;
constexpr uint64_t kSpanGapUs = 2500;
// The game's client resends after three of its pings, each 10 ms at least; gaps between two
// copies outside 20 ms to 5 s are not his resend delay (two copies in one burst, or a client
// that stalled).
constexpr uint64_t kClientResendPings = 3;
constexpr uint64_t kClientMinPingUs = 10000;
constexpr uint64_t kMinResendGapUs = 20000;
constexpr uint64_t kMaxResendGapUs = 5000000;
// A player who sent a reliable message this lately still talks (see FillGapNowUs; no measurement
// recorded: a chat exchange's pauses between lines).
constexpr uint64_t kTalkingUs = 10000000;
constexpr uint64_t kDoubtGapUs = 12000;
// A stream whose last report is older than this is not aimed at, and one that comes again after
// it starts afresh (no measurement recorded: eight of a standing player's 250 ms periods).
constexpr uint64_t kStreamStaleUs = 2000000;
// How much the link may move one arrival of his against another at the least (the largest miss
// of late raises it, see PlanReportPings; no measurement recorded).
constexpr uint64_t kWaitJitterUs = 300;
// How far his game's report timer may move against our clock in a period: clocks of quartz keep
// within 100 ppm of each other, 3.3 us at a 33 ms pace and 5 us at 50 ms.
constexpr uint64_t kPaceDriftUs = 5;
// A pace fit takes this many reports at most (nine minutes at a 33 ms pace), and the next starts
// afresh: its sums grow with the cube of the count, and their rounding with them. The count is a
// choice, no measurement recorded; no test plays that long.
constexpr uint32_t kPaceFitReports = 16384;
// A ping due within this of one going now goes with it.
constexpr uint64_t kTogetherUs = 1000;
// A fill ping is put off by up to half a fill gap for a ping due then anyway: a message of his
// then waits for its answer at most half a gap longer, where two pings would go within a gap.
// Without it a moving player under a spray was sent 1085 B/s against the 1000 allowed, twice
// what he is sent unsprayed (net_channel_proof_test, ASprayInHisNameRunsNothingAndCostsHimNothing).
constexpr uint64_t kFillSlackDen = 2;
// His pass as his report gaps tell it: a gap within a quarter pass of a whole number of passes,
// up to 64 of them, counts, and the pass follows it as a moving average over about eight.
constexpr uint64_t kPassToleranceDen = 4;
constexpr uint64_t kMostPassesInGap = 64;
constexpr int64_t kPassSmoothing = 8;
// The two sizes of his report gaps tell his pass where they are at least three quarters of the
// shortest gap apart (closer, they are one size wandering). Where that pass and the one told by
// the shortest gap agree within an eighth, the latter serves; otherwise the mean over his gaps,
// once it holds an eighth of kPassGaps.
constexpr uint64_t kSplitLeastNum = 3;
constexpr uint64_t kSplitLeastDen = 4;
constexpr uint64_t kPassAgreementDen = 8;
constexpr uint32_t kPassMeanLeastDen = 8;
// A slope fitted to n arrivals, each late by up to L uniformly, is off by L / n^1.5 at one
// standard deviation: four of them bound how far the fitted pace may be off.
constexpr double kPaceErrorDeviations = 4.0;
// The jitter allowed for follows the largest miss of late, fading by 1/64 with each report
// (half gone after some 44 reports, a second and a half at a 33 ms pace).
constexpr uint64_t kJitterFadeDen = 64;
// Pings are planned for the reports due within two periods of sending time (a lost report leaves
// the next one its ping all the same), and for 16 at most.
constexpr uint64_t kPlanPeriods = 2;
constexpr int64_t kMostPlannedReports = 16;
// The pace over the recent reports is taken from three on, over two to 4 * kRecentReports
// periods (more: a gap of lost reports too long to count them by). A fitted pace more than half
// a pass from it is a pace he changed.
constexpr uint32_t kLeastRecentForPace = 3;
constexpr uint64_t kLeastRecentPeriods = 2;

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

void ProbePlanner::Reset() { *this = ProbePlanner{}; }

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
    const uint64_t gap = rtt > 2 * pass ? (rtt - 2 * pass) * kFillShareNum / kFillShareDen : 0;
    return std::clamp(ShortenedByLoss(gap), std::max(pass, kMinFillGapUs), kMaxFillGapUs);
}

constexpr uint64_t kPingsAPassAtMost = 3;

uint64_t ProbePlanner::ShortenedByLoss(uint64_t gap) const {
    // Where pings or their answers are lost, what he sends waits for the next ping whose answer
    // comes back, a gap later. With a share p answered, p / (2 - p) as far apart would keep the
    // wait as it is without loss on the mean, but what waits a gap more for a lost answer makes
    // the slower of his messages slower; at p * p / (2 - p) (six times as close at most) a
    // chatting player's lines at the median, on a link that loses a fifth each way (a third of
    // the answers), wait for their proof no longer than on a clean one.
    // A clean link, where now and then an answer is not counted, keeps the gap.
    // He answers once a pass, so of pings closer than that all but one go unanswered however
    // clean the link: counted as lost, they would bring the next ones closer still (a sprayed
    // player was pinged every millisecond). Three a pass at most still put one in each of his
    // passes where the link loses a fifth each way and his passes drift against our pings.
    if (pingsSent_ < kAnswerWindow / 4 ||
        pingsAnswered_ * kCleanAnsweredDen >= pingsSent_ * kCleanAnsweredNum)
        return gap;
    const uint64_t answered = std::max<uint64_t>(pingsAnswered_, pingsSent_ / 2);
    const uint64_t shortened = gap * answered * answered / ((2 * pingsSent_ - answered) * pingsSent_);
    return std::max(shortened, std::min(gap, PassUs() / kPingsAPassAtMost));
}

void ProbePlanner::OnReliableTaken(uint64_t time) {
    if (firstProof_ != 0 && time >= firstProof_ + kJoiningUs) lastReliable_ = time;
}

uint64_t ProbePlanner::IdleFillGapUs() const {
    // What he sends after a silence waits for the first answer after it. With a ping on its way
    // at every moment, that is less than a round trip; a ping it had to ask for would take a
    // round trip and up to two of his passes.
    const uint64_t rtt = RoundTripUs();
    return std::clamp(rtt == 0 ? kUnknownFillGapUs : ShortenedByLoss(rtt), FillGapUs(), kMaxFillGapUs);
}

uint64_t ProbePlanner::AimUs() const {
    // Sent a round trip before his report arrives, a ping reaches him about one pass before he
    // sends it: the shortest round trip is both ways and the one pass he takes to answer.
    const int64_t rtt = int64_t(RoundTripUs());
    if (rtt == 0) return 0;
    return uint64_t(std::max<int64_t>(rtt + aimOffset_, 1));
}

void ProbePlanner::OnArrival(uint64_t time, bool proven, bool content, bool asks) {
    // A stranger's datagrams must not make the pings go more often than his own would.
    if (content && (proven || time >= strangersUntil_)) lastArrival_ = time;
    if (!proven) {
        if (asks) lastAsked_ = std::max<uint64_t>(time, 1);
        return;
    }
    if (firstProof_ == 0) firstProof_ = std::max<uint64_t>(time, 1);
    // What came before without an answer was his and is vouched for by this one, where no stranger
    // is about: no ping need go for it any more.
    if (lastAsked_ != 0 && lastAsked_ <= time && time >= strangersUntil_) lastAsked_ = 0;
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
    uint64_t periodsSince = 0;
    if (lastReport_ != 0 && arrivalUs > lastReport_) {
        const uint64_t gap = arrivalUs - lastReport_;
        if (reportPeriod_ == 0 || gap > kStreamStaleUs) {
            if (gap >= kMinPeriodUs && gap <= kMaxPeriodUs) reportPeriod_ = gap;
            recentCount_ = 0;
        } else if (gap >= kSamePassUs) {
            const uint64_t k = PeriodsIn(gap);
            if (k <= kMaxGapPeriods) {
                const int64_t sample = int64_t(gap / k);
                reportPeriod_ =
                    uint64_t(int64_t(reportPeriod_) + (sample - int64_t(reportPeriod_)) / kPaceSmoothing);
                periodsSince = k;
            } else {
                recentCount_ = 0;
            }
            LearnReportPass(gap, k);
        }
    }
    if (arrivalUs < lastReport_) return;
    if (periodsSince == 0 && recentCount_ != 0) return;  // a second report in one pass
    lastReport_ = arrivalUs;
    reportIndex_ += periodsSince;
    // A fit over ever more reports would lose its precision: the next starts here.
    if (recentCount_ == 0 || pace_.count >= kPaceFitReports) {
        pace_.Restart(arrivalUs, reportIndex_);
    } else {
        pace_.Add(arrivalUs, reportIndex_);
    }
    recent_[recentNext_] = arrivalUs;
    recentIndex_[recentNext_] = reportIndex_;
    recentNext_ = (recentNext_ + 1) % kRecentReports;
    recentCount_ = std::min<uint32_t>(recentCount_ + 1, kRecentReports);
    // The pace over all of the last few: each arrival is late by part of a pass, which the span
    // of several periods shrinks to a fraction.
    if (recentCount_ >= kLeastRecentForPace && reportPeriod_ != 0) {
        const uint32_t first = (recentNext_ + kRecentReports - recentCount_) % kRecentReports;
        const uint64_t periods = reportIndex_ - recentIndex_[first];
        const uint64_t span = lastReport_ - recent_[first];
        if (periods >= kLeastRecentPeriods && periods <= 4 * kRecentReports) reportPeriod_ = span / periods;
    }
    // Where the pace fitted over the stream has left the recent one, he changed it: the fit starts
    // afresh.
    if (pace_.count >= kRecentReports) {
        const double fitted = pace_.Period();
        if (std::abs(fitted - double(reportPeriod_)) > double(PassUs() / 2))
            pace_.Restart(arrivalUs, reportIndex_);
    }
    PlanReportPings(time);
}

void ProbePlanner::LearnReportPass(uint64_t gap, uint64_t periods) {
    // His reports leave with his passes, so a gap between two is a whole number of them. Where his
    // pace is not a whole number of passes, gaps of one period come in two sizes a pass apart:
    // the two sizes' means tell his pass, however much each gap wanders (once his pace is known
    // well enough to tell the sizes apart).
    if (periods == 1 && pace_.count >= kRecentReports) {
        const bool isShort = gap < reportPeriod_;
        (isShort ? shortGaps_ : longGaps_).Add(gap, kGapsToSplit);
        // How far a gap is from a whole number of passes shows how far the link (and his game's
        // timer) moves one arrival against another.
        if (const uint64_t pass = ReportPassUs(); pass != 0) {
            const uint64_t whole = (gap + pass / 2) / pass * pass;
            drift_.Add(gap > whole ? gap - whole : whole - gap, kGapsToSplit * 4);
        }
        // The two sizes tell how many passes each gap is, and every gap over its passes then
        // measures his pass, the link's jitter shrinking over many.
        const uint64_t rough = SplitPassUs();
        if (rough != 0) {
            const uint64_t passes = (shortGaps_.us + rough / 2) / rough + (isShort ? 0 : 1);
            if (passes != 0) passMean_.Add(gap / passes, kPassGaps);
        }
    }
    // Otherwise the mean gap over the number of passes the shortest gap between any two datagrams
    // makes of it: that shortest gap, which the link's jitter shortens, tells how many passes a
    // gap is (any multiple of his pass would fit the gaps as well).
    const uint64_t rough = PassUs();
    const uint64_t passes = (gap + rough / 2) / rough;
    if (passes == 0 || passes > kMostPassesInGap) return;
    const uint64_t off = gap > passes * rough ? gap - passes * rough : passes * rough - gap;
    if (off > rough / kPassToleranceDen) return;
    const uint64_t sample = gap / passes;
    const uint64_t apart = reportPass_ > rough ? reportPass_ - rough : rough - reportPass_;
    if (apart > rough / kPassToleranceDen)
        reportPass_ = sample;
    else
        reportPass_ =
            uint64_t(int64_t(reportPass_) + (int64_t(sample) - int64_t(reportPass_)) / kPassSmoothing);
}

void ProbePlanner::GapMean::Add(uint64_t value, uint32_t most) {
    count = std::min(count + 1, most);
    us = uint64_t(int64_t(us) + (int64_t(value) - int64_t(us)) / int64_t(count));
}

uint64_t ProbePlanner::SplitPassUs() const {
    if (shortGaps_.count < kGapsToSplit || longGaps_.count < kGapsToSplit || longGaps_.us <= shortGaps_.us)
        return 0;
    const uint64_t pass = longGaps_.us - shortGaps_.us;
    // Sizes closer than the shortest gap seen are one size wandering: his pace is a whole number
    // of passes.
    return pass >= PassUs() * kSplitLeastNum / kSplitLeastDen && pass <= kMaxPassUs ? pass : 0;
}

uint64_t ProbePlanner::ReportPassUs() const {
    const uint64_t split = SplitPassUs();
    if (split == 0) return reportPass_;
    // Where both tell the same pass, the gaps over the shortest gap's count of passes tell it as
    // closely; where the link's jitter shortened that shortest gap, they differ.
    const uint64_t apart = split > reportPass_ ? split - reportPass_ : reportPass_ - split;
    if (apart <= split / kPassAgreementDen) return reportPass_;
    return passMean_.count >= kPassGaps / kPassMeanLeastDen ? passMean_.us : split;
}

void ProbePlanner::PaceFit::Restart(uint64_t arrival, uint64_t index) {
    *this = PaceFit{};
    start = arrival;
    startIndex = index;
    count = 1;
}

void ProbePlanner::PaceFit::Add(uint64_t arrival, uint64_t index) {
    const double k = double(index - startIndex), a = double(arrival - start);
    ++count;
    sumK += k;
    sumA += a;
    sumKK += k * k;
    sumKA += k * a;
}

double ProbePlanner::PaceFit::Period() const {
    if (count < 3) return 0;
    const double n = double(count);
    const double spread = n * sumKK - sumK * sumK;
    return spread <= 0 ? 0 : (n * sumKA - sumK * sumA) / spread;
}

uint64_t ProbePlanner::JitterUs() const {
    // Two arrivals each moved by up to J differ by J/3 on the mean; most by less than 2J/3.
    return std::clamp<uint64_t>(std::max(jitter_, 2 * drift_.us), kWaitJitterUs, ReportPassUs() / 2);
}

uint64_t ProbePlanner::SteadyPeriodUs() const {
    const double period = pace_.Period();
    return period <= 0 ? reportPeriod_ : uint64_t(period + 0.5);
}

uint64_t ProbePlanner::SteadyPeriodErrorUs() const {
    // Each arrival is late by up to a pass and the link's jitter; a fitted slope's error shrinks
    // with the count of reports to the power of one and a half.
    const uint64_t late = PassUs() + 2 * JitterUs();
    const double n = double(std::max<uint32_t>(pace_.count, 2));
    return kPaceDriftUs + uint64_t(kPaceErrorDeviations * double(late) / (n * std::sqrt(n)));
}

bool ProbePlanner::LastReportWait(bool margins, int64_t& shortest, int64_t& longest) const {
    // His game queues a report every period; it waits for his next pass, less than a pass. So
    // each recent report, carried forward by the periods since, bounds how long the last one
    // waited, and where the bounds meet they tell in which of his passes the next ones leave.
    if (recentCount_ < kReportsToAim || ReportPassUs() == 0) return false;
    const int64_t period = int64_t(SteadyPeriodUs());
    const int64_t error = margins ? int64_t(SteadyPeriodErrorUs()) : 0;
    const int64_t jitter = margins ? int64_t(JitterUs()) : 0;
    const int64_t pass = int64_t(ReportPassUs());
    const uint32_t newest = (recentNext_ + kRecentReports - 1) % kRecentReports;
    shortest = -jitter;
    longest = pass + jitter;
    for (uint32_t i = 0; i < recentCount_; ++i) {
        const uint32_t at = (recentNext_ + kRecentReports - 1 - i) % kRecentReports;
        const int64_t periods = int64_t(recentIndex_[newest] - recentIndex_[at]);
        const int64_t moved = int64_t(recent_[newest]) - int64_t(recent_[at]) - periods * period;
        shortest = std::max(shortest, moved - jitter - periods * error + (margins ? 0 : 1));
        longest = std::min(longest, moved + pass + jitter + periods * error);
    }
    return shortest <= longest;
}

void ProbePlanner::DropReportTargets() {
    for (uint32_t i = 0; i < targetCount_;) {
        if (targets_[i].report)
            targets_[i] = targets_[--targetCount_];
        else
            ++i;
    }
}

uint64_t ProbePlanner::SmoothedLastReportUs() const {
    const int64_t period = int64_t(reportPeriod_);
    const uint32_t smoothedOver = std::min(recentCount_, kSmoothedReports);
    int64_t sum = 0;
    for (uint32_t i = 1; i <= smoothedOver; ++i) {
        const uint64_t at = recent_[(recentNext_ + kRecentReports - i) % kRecentReports];
        const int64_t back = int64_t(lastReport_) - int64_t(at);
        const int64_t periods = (back + period / 2) / period;
        sum += int64_t(at) + periods * period - int64_t(lastReport_);
    }
    return uint64_t(int64_t(lastReport_) + sum / int64_t(smoothedOver));
}

void ProbePlanner::PlanReportPings(uint64_t time) {
    DropReportTargets();
    const uint64_t aim = AimUs();
    if (reportPeriod_ < kMinPeriodUs || reportPeriod_ > kMaxPeriodUs || aim == 0) return;
    const int64_t period = int64_t(reportPeriod_);
    // Where his last reports do not tell his next ones' passes, the pings go by this.
    const uint64_t smoothed = SmoothedLastReportUs();
    // Where the bounds without the link's jitter and the pace's error do not meet, an arrival
    // moved by as much as they miss by: the jitter allowed for follows the largest such miss of
    // late.
    const int64_t pass = int64_t(ReportPassUs());
    int64_t shortest = 0, longest = 0, nearest = 0, farthest = 0;
    jitter_ -= jitter_ / kJitterFadeDen;
    const bool toldClosely = LastReportWait(false, nearest, farthest);
    if (!toldClosely && recentCount_ >= kReportsToAim && pass != 0)
        jitter_ = std::max<uint64_t>(jitter_, uint64_t(nearest - farthest));
    const bool told = LastReportWait(true, shortest, longest);
    const int64_t steady = int64_t(SteadyPeriodUs());
    const int64_t error = int64_t(SteadyPeriodErrorUs());
    // A ping that reaches him during the pass before the one a report leaves in is answered beside
    // it. Sent a round trip before the report arrives, less half a pass, it reaches him in the
    // middle of that window: the shortest round trip is both ways and the pass he takes to answer.
    // Pings go for the reports due within the next two periods of sending time: a lost report
    // leaves the next one its ping all the same.
    // (Reports whose pings would have gone more than a period ago are skipped.)
    const int64_t firstAhead = std::max<int64_t>(1, int64_t(time + aim - lastReport_) / period - 1);
    for (int64_t ahead = firstAhead; ahead < firstAhead + kMostPlannedReports; ++ahead) {
        uint64_t latestSend = 0;
        // window: the pass in which the ping must reach him.
        auto add = [&](uint64_t due, uint64_t window, bool lead = false) {
            if (due < aim + window / 2) return;
            uint64_t sendAt = due - aim - window / 2;
            // Planned afresh a little after its time (the report came late), a ping still lands
            // within its window if it goes now.
            if (sendAt <= time && sendAt + window / 2 > time && due > pingedDue_ + window / 2)
                sendAt = time + 1;
            latestSend = std::max(latestSend, sendAt);
            AddTarget(Target{sendAt, due, lead, true}, time, window / 2);
        };
        // The report queued this many periods after the last one leaves with the first of his
        // passes after it; his passes come a whole number of them after the last report.
        auto passesTo = [&](int64_t wait, int64_t slack) {
            return std::max<int64_t>(ahead * steady - wait + slack, 0) / pass + 1;
        };
        int64_t first = 0, last = 2;
        if (told) {
            first = passesTo(longest, -ahead * error);
            last = passesTo(shortest, ahead * error);
        }
        if (last == first) {
            add(lastReport_ + uint64_t(last * pass), uint64_t(pass));
        } else if (last - first == 1) {
            // One of two passes: a ping for each. Where reports come fast, those pings would
            // come to a good part of what he is sent: unless his last reports alone tell the
            // earlier (and the link's jitter may still put it in the later), the ping goes for
            // the later one only. Should the report leave in the earlier, the answer follows it
            // in the next pass and proves it then.
            const bool frugal = pass <= int64_t(kShortPassUs) || reportPeriod_ <= kFastReportsUs;
            const bool earlier =
                toldClosely && passesTo(farthest, 0) == first && passesTo(nearest, 0) == first;
            if (!frugal || (earlier && pass > int64_t(kShortPassUs)))
                add(lastReport_ + uint64_t(first * pass), uint64_t(pass));
            add(lastReport_ + uint64_t(last * pass), uint64_t(pass));
        } else {
            // Where in his pass his game queues the report is not told, so it may leave a pass
            // later than the pace says: two pings a pass apart, one of which reaches him in the
            // pass before the report's, whichever pass it leaves in.
            // Where his pass is short, its wait is shorter than the game's own tick: one ping,
            // for the later pass.
            const uint64_t rough = pass != 0 ? uint64_t(pass) : PassUs();
            const uint64_t due = smoothed + uint64_t(ahead) * reportPeriod_;
            if (rough > kShortPassUs) add(due - rough / 2, rough, true);
            add(due + rough / 2, rough);
        }
        if (latestSend > time + kPlanPeriods * reportPeriod_) break;
    }
}

void ProbePlanner::OnAnswer(uint64_t sentUs, uint64_t aimedAtUs, uint64_t time, bool content) {
    if (time > sentUs) roundTrip_.Add(time - sentUs, time);
    lastAnsweredPing_ = std::max(lastAnsweredPing_, sentUs);
    pingsAnswered_ = std::min(pingsAnswered_ + 1, pingsSent_);
    if (aimedAtUs == 0) return;
    if (content) return;
    // An answer alone, half a pass or more from the message it was aimed at: the ping reached him
    // in another pass than the one before the message's. One aimed at the other of two passes a
    // report may leave in comes alone too, but at the time aimed at.
    const int64_t pass = int64_t(PassUs());
    const int64_t miss = int64_t(time) - int64_t(aimedAtUs);
    if (miss < -pass / 2)
        aimOffset_ -= kAimStepUs;
    else if (miss > pass / 2)
        aimOffset_ += kAimStepUs;
    aimOffset_ = std::clamp<int64_t>(aimOffset_, -kAimMostPasses * pass, kAimMostPasses * pass);
}

void ProbePlanner::AwaitResend(uint64_t lastSeenUs, uint64_t gapUs, uint64_t time) {
    if (echoes_) return;
    const uint64_t rtt = RoundTripUs();
    if (rtt == 0) return;
    const uint64_t gap = gapUs != 0 ? gapUs : ResendGapUs();
    const uint64_t due = lastSeenUs + gap;
    const uint64_t aim = RoundTripUs();
    const uint64_t pass = PassUs();
    if (due < aim + 2 * pass) return;
    // The shortest round trip is both ways and one of his passes (an answer goes in the pass
    // after the one that read the ping). A ping answered beside the resend must be read in the
    // pass before the resend's: sent within one of his passes before the resend's arrival less
    // that round trip. Just inside that edge it lands there whatever his pass is, when his passes
    // keep time; where they do not, the resend leaves with the first pass after its time, up to a
    // long pass late, and the pings go every few milliseconds over that much before the edge. The
    // same for the resend after, should this one be lost.
    for (uint64_t copy = 0; copy < 2; ++copy) {
        const uint64_t edge = due + copy * gap - aim - kResendEdgeUs;
        AddSpan(Span{edge > kResendSpanUs ? edge - kResendSpanUs : 0, edge}, time);
    }
}

void ProbePlanner::AddSpan(const Span& span, uint64_t time) {
    if (span.until <= time) return;
    // The one ending first gives way.
    Span* slot = &spans_[0];
    for (Span& s : spans_)
        if (s.until < slot->until) slot = &s;
    *slot = span;
}

uint64_t ProbePlanner::ResendGapUs() const {
    // Before any was seen, what the game's client waits: three of its pings (30 ms at least).
    if (resendGapCount_ == 0) return kClientResendPings * std::max<uint64_t>(RoundTripUs(), kClientMinPingUs);
    std::array<uint64_t, kResendGaps> sorted{};
    std::copy_n(resendGapSamples_.begin(), resendGapCount_, sorted.begin());
    std::nth_element(sorted.begin(), sorted.begin() + resendGapCount_ / 2, sorted.begin() + resendGapCount_);
    return sorted[resendGapCount_ / 2];
}

void ProbePlanner::OnResendGap(uint64_t gapUs) {
    if (gapUs < kMinResendGapUs || gapUs > kMaxResendGapUs) return;
    // His resends go a fixed delay apart: a copy lost on the way makes a gap of two delays, one
    // the link held back a gap shorter and the next one longer. The median of the last few, each
    // taken as the whole number of delays it spans, is the delay.
    const uint64_t known = ResendGapUs();
    if (resendGapCount_ != 0) gapUs /= std::max<uint64_t>(1, (gapUs + known / 2) / known);
    resendGapSamples_[resendGapNext_++ % resendGapSamples_.size()] = gapUs;
    resendGapCount_ = std::min<uint32_t>(resendGapCount_ + 1, uint32_t(resendGapSamples_.size()));
}

void ProbePlanner::OnEcho(uint64_t sentUs, uint64_t time) {
    echoes_ = true;
    targetCount_ = 0;
    spans_ = {};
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

void ProbePlanner::AddTarget(const Target& target, uint64_t time, uint64_t spread) {
    if (target.sendAt <= time) return;
    for (uint32_t i = 0; i < targetCount_; ++i) {
        Target& t = targets_[i];
        if (t.lead == target.lead && t.report == target.report &&
            (t.aimedAt > target.aimedAt ? t.aimedAt - target.aimedAt : target.aimedAt - t.aimedAt) < spread) {
            t = target;
            return;
        }
    }
    if (targetCount_ == kTargets) {
        // Full: the latest one goes.
        uint32_t latest = 0;
        for (uint32_t i = 1; i < targetCount_; ++i)
            if (targets_[i].sendAt > targets_[latest].sendAt) latest = i;
        if (targets_[latest].sendAt <= target.sendAt) return;
        targets_[latest] = target;
        return;
    }
    targets_[targetCount_++] = target;
}

uint64_t ProbePlanner::Sent(uint64_t time) {
    lastPing_ = time;
    if (++pingsSent_ >= kAnswerWindow) {
        pingsSent_ /= 2;
        pingsAnswered_ /= 2;
    }
    requested_ = 0;
    uint64_t aimedAt = 0;
    for (uint32_t i = 0; i < targetCount_;) {
        if (targets_[i].sendAt <= time + kTogetherUs) {
            if (targets_[i].report) pingedDue_ = std::max(pingedDue_, targets_[i].aimedAt);
            if (!targets_[i].lead) aimedAt = std::max(aimedAt, targets_[i].aimedAt);
            targets_[i] = targets_[--targetCount_];
        } else {
            ++i;
        }
    }
    return aimedAt;
}

uint64_t ProbePlanner::NextPing() const {
    uint64_t next = NextRequested();
    bool reportsAimedAt = false;
    for (uint32_t i = 0; i < targetCount_; ++i) {
        next = std::min(next, targets_[i].sendAt);
        reportsAimedAt |= targets_[i].report;
    }
    // Before its first proof a connection is pinged at its start, and then now and then while
    // something comes.
    // A message that came since the last ping without an answer is proven by the answer to the
    // next one: that one goes soon, though not more often than this for that reason (before
    // the connection's first proof, only now and then).
    // Where no answer is on its way (the last ping's came) and no stranger is about, only his
    // own datagrams come without one, and no faster than he answers: the ping goes at once.
    // Where strangers are about, what came may as well be theirs: no sooner than the fill pings.
    const uint64_t fillGap = FillGapNowUs(reportsAimedAt);
    if (lastAsked_ != 0 && lastAsked_ >= lastPing_) {
        uint64_t gap = firstProof_ == 0 ? kUnprovenGapUs : kReactiveGapUs;
        if (firstProof_ != 0 && lastAsked_ < strangersUntil_) gap = std::max(gap, fillGap);
        if (firstProof_ != 0 && lastAnsweredPing_ >= lastPing_ && lastAsked_ >= strangersUntil_) gap = 0;
        next = std::min(next, lastPing_ == 0 ? lastAsked_ : std::max(lastAsked_, lastPing_ + gap));
    }
    // A ping or its answer lost on the way leaves what came unproven: while it may still wait for
    // proof, the ping goes again (before the connection's first proof, no more often than then).
    if (lastAsked_ != 0 && lastPing_ >= lastAsked_ && lastAnsweredPing_ < lastPing_ &&
        lastPing_ < lastAsked_ + kHeldLifetimeUs) {
        const uint64_t retry =
            firstProof_ == 0 ? kUnprovenGapUs : std::max(kReactiveGapUs, kRetryRoundTrips * RoundTripUs());
        next = std::min(next, lastPing_ + retry);
    }
    if (firstProof_ == 0) return next;
    // While a sprayed connection joins (proven, no report stream yet), a ping every few
    // milliseconds, one in each of his passes however short, before his pass is known: what
    // strangers send crowds the hold, and each join message must find an answer in its own pass
    // (without them a join through a spray of its first numbers took 1-7 s against 0.06 s alone
    // in the sanitizer build beside a second test run; at 10 ms, up to 3.4 s).
    // On a long link no closer than a quarter of the round trip: there the join's messages prove
    // themselves with answers that live as long, and a ping a pass would double his bytes
    // (950 B/s against 450 at 250 ms each way).
    const bool joining =
        !echoes_ && lastReport_ == 0 && lastPing_ < firstProof_ + kJoiningUs && lastPing_ < strangersUntil_;
    if (joining) next = std::min(next, lastPing_ + std::max(kDenseGapUs, RoundTripUs() / 4));
    // Densely while a report stream starts.
    if (lastPing_ < denseUntil_) next = std::min(next, lastPing_ + std::min(kDenseGapUs, PassUs()));
    for (const Span& s : spans_) {
        const uint64_t at = std::max(s.from, lastPing_ + kSpanGapUs);
        if (at <= s.until) next = std::min(next, at);
    }
    // Pings for what he may send at any moment, less often once he has been silent a while,
    // unless one is due soon anyway. A peer that echoes needs none: it asks for a fresh token by
    // echoing an old one.
    if (echoes_) return next;
    const uint64_t fill = lastPing_ + fillGap;
    if (next > fill + fillGap / kFillSlackDen) next = std::min(next, fill);
    return next;
}

uint64_t ProbePlanner::FillGapNowUs(bool reportsAimedAt) const {
    if (echoes_) return 0;
    uint64_t gap = FillGapUs();
    // While his reports are aimed at, each comes with an answer, and what he sends between two
    // is proven by the next: no fill is needed where they come within a round trip.
    // Where their answers are lost now and then, the fill pings go between them.
    if (reportsAimedAt && reportPeriod_ <= RoundTripUs())
        gap = std::max(gap, ShortenedByLoss(reportPeriod_ + PassUs()));
    if (lastArrival_ == 0 || lastPing_ + gap >= lastArrival_ + kActiveUs)
        gap = std::max(gap, IdleFillGapUs());
    // While his reliable messages are taken on their own proof only (datagrams made up in his name
    // came lately), a player who talks is pinged every pass of his, so that his next line proves
    // itself as it comes (every other pass where passes are shorter than kDoubtGapUs: a ping a
    // pass would more than double what such a player is sent).
    if (lastPing_ < doubtUntil_ && lastReliable_ != 0 && lastPing_ < lastReliable_ + kTalkingUs)
        gap = std::min(gap, ShortenedByLoss(std::max(PassUs(), kDoubtGapUs)));
    return gap;
}

}  // namespace velt
