#!/usr/bin/env python3
"""A blind forger's spray against the server program: a process of its own writes a joined
player's address and port on validly scrambled datagrams, K messages each at consecutive numbers,
their start numbers a comb over all 65536 numbers in shuffled order, at a fixed rate, and never
reads a reply. Meanwhile the player chats and sends console lines. Not one forged line runs, not
one of the player's is lost, and after the spray his lines run at once.

usage: protocol_spray.py <velt-server> <net/wire/ScrambleTable.h> <gamemode image>
"""

import multiprocessing
import os
import random
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from protocol_support import RCON_PASSWORD, WAIT, Server, assert_clean_exit, drain, next_client_message, vw  # noqa: E402

from velt_wire.datagram import RELIABLE, RELIABLE_ORDERED, UNRELIABLE, WireMessage  # noqa: E402

BINARY = TABLE = GAMEMODE = None
DATAGRAMS = 30000
RATE = 10000  # a second: the spray lasts 3 s
QUIET_AFTER_STRANGERS = 1.1  # seconds


def forged_datagram(scrambler, start, payloads, reliability):
    """K messages at consecutive numbers from start, without acknowledgements, scrambled."""
    w = vw.BitWriter()
    w.write_bit(0)
    for i, payload in enumerate(payloads):
        WireMessage((start + i) & 0xFFFF, reliability, payload, len(payload) * 8, 0, i).write(w)
    return scrambler.encode(w.getvalue())


def spray(sock, server, scrambler, payloads, reliability, count, rate, seed):
    """The forger: runs in a process of its own with the player's socket (so his address and port)
    and only ever writes to it."""
    starts = list(range(65536))
    random.Random(seed).shuffle(starts)
    began = time.monotonic()
    for i in range(count):
        datagram = forged_datagram(scrambler, starts[i % 65536], payloads, reliability)
        ahead = began + i / rate - time.monotonic()
        if ahead > 0.002:
            time.sleep(ahead)
        try:
            sock.sendto(datagram, server)
        except OSError:
            pass


class SprayTest(unittest.TestCase):
    def setUp(self):
        self.server = Server(BINARY, TABLE, "chatlogging 1", gamemode=GAMEMODE)
        # The game's own client: while strangers are about his lines prove themselves with the
        # answer his next pass carries. (A client that answers in datagrams of its own and sends
        # the rest as it comes waits for its lines to be taken on another's word then.)
        self.player = self.server.connect(kind="game", pass_ms=15)
        vw.join(self.player, "Target", timeout=WAIT)

    def tearDown(self):
        try:
            assert_clean_exit(self.server)
        finally:
            self.server.remove()

    def start_forger(self, payloads, reliability):
        forger = multiprocessing.get_context("fork").Process(
            target=spray, args=(self.player.sock, self.player.server, self.server.scrambler, payloads,
                                reliability, DATAGRAMS, RATE, len(payloads)))
        forger.start()
        return forger

    def says(self, text):
        vw.player.say(self.player, text)

        def echo(m):
            return m.is_rpc(vw.Rpc.ChatText) and vw.decode_chat_text(m.rpc()).text == text.encode()

        self.player.expect(echo, WAIT, what="the echo of %r" % text)

    def console(self, line):
        drain(self.player)
        vw.player.rcon(self.player, line)
        return next_client_message(self.player)

    def talk_through(self, forger, console=True):
        """The player's lines while the forger sprays, and three after: each answered, in turn."""
        lines = 0
        while forger.is_alive() or lines < 3:
            self.says("line %d" % lines)
            if console:
                self.assertEqual(self.console("echo mine%d" % lines), "mine%d" % lines)
            lines += 1
            if not forger.is_alive():
                forger.join()
        # After the spray his lines run at once, not after a wait for a resend: once the server
        # has read what the forger left in its socket (a query asked now is answered after it) and
        # the second in which it takes nothing on another datagram's word after strangers' ones.
        with vw.QueryClient("127.0.0.1", self.server.port, bind_host="127.0.0.3") as q:
            q.ping(b"done")
        time.sleep(QUIET_AFTER_STRANGERS)
        began = time.monotonic()
        self.says("after the spray")
        self.assertLess(time.monotonic() - began, 1.0)
        self.assertTrue(self.player.connected, "closed: %s" % self.player.closed_reason)
        return lines

    def assert_nothing_forged_ran(self):
        log = self.server.log()
        self.assertFalse([line for line in log if "forged" in line], "a forged line ran")
        banned = os.path.join(self.server.dir, "velt.ban")
        self.assertFalse(os.path.exists(banned) and open(banned).read().strip(), "a ban was written")

    def test_console_lines_one_a_datagram(self):
        self.assertEqual(self.console("login " + RCON_PASSWORD), "SERVER: You are logged in as admin.")
        forger = self.start_forger([vw.rcon_command_packet("echo forged")], RELIABLE)
        self.talk_through(forger)
        self.assert_nothing_forged_ran()

    def test_console_lines_eight_a_datagram(self):
        self.assertEqual(self.console("login " + RCON_PASSWORD), "SERVER: You are logged in as admin.")
        forger = self.start_forger([vw.rcon_command_packet("echo forged%d" % i) for i in range(8)],
                                   RELIABLE_ORDERED)
        self.talk_through(forger)
        self.assert_nothing_forged_ran()

    def test_chat_and_commands_unreliable(self):
        chat = vw.encode_rpc(vw.Rpc.ChatText, vw.chat_text("forged chat"))
        command = vw.encode_rpc(vw.Rpc.CommandText, vw.command_text("/forged"))
        forger = self.start_forger([chat, command] * 4, UNRELIABLE)
        self.talk_through(forger, console=False)
        self.assert_nothing_forged_ran()

    def test_wrong_logins_lock_nothing_of_his(self):
        forger = self.start_forger([vw.rcon_command_packet("login wrong%d" % i) for i in range(8)], RELIABLE)
        self.talk_through(forger, console=False)
        self.assertFalse([line for line in self.server.log() if "failed login" in line],
                         "a forged login reached the console")
        self.assertEqual(self.console("login " + RCON_PASSWORD), "SERVER: You are logged in as admin.")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    GAMEMODE = os.path.abspath(sys.argv.pop(3))
    TABLE = os.path.abspath(sys.argv.pop(2))
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
