#pragma once
// Whose datagram it is: the rule by which the server's channel acts on a player's datagram, and
// the numbers it rests on. This is the one statement of it; the code that applies it
// (ReliabilityChannelProof.cpp, ReliabilityChannelHold.cpp, DatagramProof, NumberClaims) points
// here.
//
// After the handshake nothing in a datagram shows who wrote it, and anyone can write a player's
// address on one. What a stranger who does not see the traffic lacks is the random token each of
// our pings carries. A datagram is PROVEN when one of its first two answers (kAnswersLooked)
// echoes the token of a ping of ours that is still alive and, once his answers have agreed on
// where his clock stands, gives that clock (DatagramProof). A proven datagram is his, all of it:
// its messages, its acknowledgements and a closing notice act at once, and each answer in it also
// acknowledges the reliable messages of the datagram its ping rode in. Nothing of an unproven
// datagram ACTS until a proven one vouches for it, but for the exceptions at the end; its
// acknowledgements never do (a stranger's would stop our resends of what the player never
// received).
//
// An unproven datagram is HELD, unacknowledged and not counted against the messages limit, for
// kHeldLifetimeUs at most, and at most kHeldMessagesMax messages and kHeldBytesMax bytes of them
// per connection (over that, the oldest go). When a proven datagram comes, each held datagram sent
// before it (none of its numbers beyond the proven one's last new number) is settled; the rest
// waits on. A held message is TAKEN ON THE PROVEN DATAGRAM'S WORD (vouched for) where it fits his
// numbers: beyond every number taken so far and before the proven datagram's own run of new
// numbers; or in a hole that opened less than kReorderWindowUs before it arrived (it was
// overtaken); or in an older hole only where he cannot prove his own messages (he answers our
// pings only in datagrams of their own; while doubting, only a resend of his), or, not doubting,
// until a message of his for the game proved itself beside an answer (a joining client's lost
// first datagram, resent) or where it is the ordered message his stream awaits. (He is taken for
// one who proves his own until kAnsweredAloneShows proven datagrams of nothing but answers skip
// numbers of his before any message of his for the game proved itself beside an answer; the
// transport's own beside an answer tell nothing either way. And a copy counts as his resend only
// where no other message came under its number.) And only where it may be taken on another's
// word: the new connection's expected request under the first number; a closing notice only while
// not doubting (his own, lost, ends the connection at the timeout instead); a movement report
// whose index follows the last one taken on its stream (ahead of it by one, or by one more for
// each number between the two that did not come: each index skipped was a message of his under
// a lost number), doubt or not; while doubting, nothing else unless he cannot prove his own, and
// then a resend of his or an ordered message at its very turn; otherwise anything, an ordered
// message only where its index follows the last one taken on its stream (as a report's does) and
// its turn has not passed nor waits already. A reliable message taken so is not
// acknowledged: his resend, which proves itself, is. A held message not taken is dropped, and,
// reliable, its resend awaited (kAwaitedLifetimeUs) with pings aimed at when it should come.
//
// An unproven datagram is MADE UP (it cannot be his) when it has a number past the hole limit; a
// number a proven message of his was taken under, with other bytes; a number twice with other
// bytes; or, held, a number with other bytes that another held datagram has (contested: both go,
// and the pair counts once) or that the proven datagram has. It goes whole, is counted and logged;
// where it was aimed at his numbers (settling, anything but a request-like message under the first
// number), for kDoubtUs the channel DOUBTS: messages are taken on another's word only as above.
// Where a new connection's first message must be, anything but a request is not his: it goes
// whole, as unproven, without doubt. A PROVEN message under a number taken before with other
// bytes is taken as well: on another's word before, his own copy OUTRANKS it and is delivered even
// past its turn on its stream; on its own proof before, a stranger guessed a token. Either way the
// other is counted made up.
//
// EXCEPTIONS, acted on unproven: the new connection's request, byte for byte the one expected, is
// taken as it comes (a stranger's copy would ask for the same); a resend of the message taken
// under its number, with the same bytes, is acknowledged again (only its writer knows what it
// said), and one under a number too old to remember is dropped as a duplicate; a copy of his
// unproven ping is answered at once, one per kUnprovenPingGapUs, and its proven copy not again
// (the answer tells only our clock, and answered late it would measure the wait into his resend
// delay). A message under a number taken on another's word is dropped unproven: only a proven
// one may replace what was taken.

#include <cstdint>

#include "net/wire/ProbePlanner.h"

namespace velt::proof {

// What waits for proof, per connection: a pass of a game client is a datagram of a few messages,
// and a second of them from a player who sends 30 reports and some lines is well under this.
inline constexpr uint32_t kHeldMessagesMax = 128;
inline constexpr uint32_t kHeldBytesMax = 32 * 1024;
// What waited this long without any datagram with an answer coming goes; the pings that would
// prove it are planned for as long (ProbePlanner).
inline constexpr uint64_t kHeldLifetimeUs = ProbePlanner::kHeldLifetimeUs;
// After a datagram that cannot be his, this long before reliable messages are taken on another's
// word again. A stranger who writes near his numbers shows himself with most datagrams (under a
// number already taken, or one his own datagrams reach); two minutes outlast a dozen of them even
// at one every ten seconds, so that his few chances of landing where a datagram of the player's was
// lost do not come back between them.
inline constexpr uint64_t kDoubtUs = 120000000;
// And this long the pings go as if strangers were about (see ProbePlanner::OnStrangers).
inline constexpr uint64_t kStrangersAboutUs = 1000000;
// A datagram overtaken on the way comes this long at most after the one that overtook it: links
// reorder by a few milliseconds, and a relay that holds one back 30 ms is well within it.
inline constexpr uint64_t kReorderWindowUs = 50000;
// How long a reliable message of his that was not taken is looked out for (its resends come
// every few hundred milliseconds; three seconds cover several).
inline constexpr uint64_t kAwaitedLifetimeUs = 3000000;
// Copies of unproven pings answered at once: at most one per this (the game's client pings every
// few seconds).
inline constexpr uint64_t kUnprovenPingGapUs = 500000;

// How many of his datagrams with messages for the game proved themselves of late, out of
// kShareOne: each moves the share a sixteenth of the way. Pinged every pass or two, as while doubt
// lasts, the game's client proves most of them (it answers beside whatever it sends next); a
// client that answers in datagrams of their own proves only those that happen to go out beside an
// answer (none at all where it sends every message alone), and one that proves fewer than half is
// taken for one. Measured with bench_proof_link's clients: the game's client while he chats, 40%
// to 99% quiet (lowest at 5 ms passes) and more while doubt lasts; one that answers alone, 0%.
// A new connection starts with all of them (see kAnsweredAloneShows).
inline constexpr uint32_t kShareOne = 1024;
inline constexpr uint32_t kShareStep = 16;
inline constexpr uint32_t kShareCanProve = kShareOne / 2;
// Proven datagrams of nothing but answers, each past numbers that never proved themselves, that
// show a client answering apart from what it says, before any message of his for the game proved
// itself beside an answer. One could be the game's client whose datagram before was lost; such a
// client shows two with its handshake and first line.
inline constexpr uint32_t kAnsweredAloneShows = 2;

// Distance of x ahead of from, negative behind.
inline int32_t Ahead(uint16_t x, uint16_t from) { return int16_t(uint16_t(x - from)); }

}  // namespace velt::proof
