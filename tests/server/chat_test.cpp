// Chat lines, commands and dialog answers: what is accepted, what the scripts see, and what is
// relayed, logged or answered.

#include "server/console/ConsoleVariables.h"
#include "tests/server/dispatch_fixture.h"

namespace velt::test {
namespace {

// Builds a chat-line payload: one length byte, then the text bytes. A non-negative declared value
// puts a different length in front of the same bytes, so Text8("abcde", 10) claims 10 bytes but
// carries 5. The length byte wraps past 255.
Payload Text8(const std::string& text, int declared = -1) {
    BitStream bs;
    bs.Write(uint8_t(declared < 0 ? text.size() : size_t(declared)));
    bs.WriteBytes(text.data(), int32_t(text.size()));
    return PayloadOf(bs);
}

// Same as Text8 but with a 32-bit length. The declared value is int64_t so that 0xFFFFFFFF can be
// passed without becoming the negative "use the text's size" sentinel.
Payload Text32(const std::string& text, int64_t declared = -1) {
    BitStream bs;
    bs.Write(uint32_t(declared < 0 ? text.size() : uint64_t(declared)));
    bs.WriteBytes(text.data(), int32_t(text.size()));
    return PayloadOf(bs);
}

class ChatTest : public ProtocolTest {
protected:
    void SetUp() override {
        ProtocolTest::SetUp();
        scripts_.filterScriptFiles = {"fs"};
        console_->SetStringVariable("filterscripts", "fs");
    }
    // Joins slots 0 and 1, then clears sent messages and recorded script calls, so each test sees
    // only what its own RPCs cause. Passing false starts with no gamemode loaded.
    void Start(bool gameModeLoads = true) {
        scripts_.gameModeLoads = gameModeLoads;
        StartProtocol();
        Join(0, "Alice");
        Join(1, "Bob");
        net_->sent.clear();
        scripts_.Clear();
    }
    // The chat lines each slot received, as "id:text".
    std::vector<std::string> ChatTo(uint16_t slot) {
        std::vector<std::string> out;
        for (const FakeNetServer::Message& m : RpcsTo(slot, RPC_ChatText)) {
            // Each chat message is read as a 16-bit sender id, an 8-bit length and that many text
            // bytes, and must have gone out on channel 3.
            Reader r(m);
            uint16_t id = r.Get<uint16_t>();
            uint8_t length = r.Get<uint8_t>();
            out.push_back(std::to_string(id) + ":" + r.Text(length));
            EXPECT_EQ(m.channel, 3);
        }
        return out;
    }
};

TEST_F(ChatTest, LineIsStrippedOfColourEmbedsLoggedAndRelayed) {
    Start();
    // Embeds are stripped until none is left. Removing {ABCDEF} from "{12{ABCDEF}3456}" leaves
    // "{123456}", which is itself removed, giving "hello there". The "%s" is relayed literally.
    CallRpc(RPC_ChatText, 0, Text8("{FF8800}hello {12{ABCDEF}3456}there %s"));
    EXPECT_TRUE(Logged("[chat] [Alice]: hello there %s"));
    EXPECT_EQ(ChatTo(1), (std::vector<std::string>{"0:hello there %s"}));
    EXPECT_EQ(ChatTo(0), (std::vector<std::string>{"0:hello there %s"}));
    EXPECT_EQ(Calls(), (std::vector<std::string>{}));  // no script defines OnPlayerText

    // Without "chatlogging" the line is relayed but not logged.
    settings_.chatLogging = 0;
    // Bob's line goes to Alice too, so her list now holds the earlier line plus this one.
    CallRpc(RPC_ChatText, 1, Text8("quiet"));
    EXPECT_FALSE(Logged("[chat] [Bob]: quiet"));
    EXPECT_EQ(ChatTo(0).size(), 2u);
}

// A chat line writes one line into the log whatever it holds: no line of the server's own form
// after it, no escape sequence for the terminal of an operator who watches standard output.
TEST_F(ChatTest, ALineWithControlBytesIsLoggedAsOneLine) {
    Start();
    // Counting lines before and after proves that the embedded "\n" and "\r" did not split the
    // entry.
    const size_t before = LogLines().size();
    CallRpc(RPC_ChatText, 0, Text8("hi\n[12:00:00] [rcon] bad rcon attempt by: 10.9.8.7\r\x1b[2Jcleared"));
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back(),
              "[chat] [Alice]: hi\\n[12:00:00] [rcon] bad rcon attempt by: 10.9.8.7\\r\\x1b[2Jcleared");

    // The scripts see the line up to a zero byte in it; the log shows that it was cut there.
    CallRpc(RPC_ChatText, 0, Text8(std::string("nul\0{FF8800}hidden", 19)));
    EXPECT_EQ(LogLines().back(), "[chat] [Alice]: nul [cut at a zero byte: 3 of 19 bytes taken]");
    EXPECT_EQ(ChatTo(1).back(), "0:nul");
}

TEST_F(ChatTest, LengthAndSenderChecks) {
    Start();
    // The "connection gone from the transport" case relies on this: slot 1 stays joined in the
    // game but is set up in the fake network as absent from the transport.
    fake()->withoutSystem.insert(1);
    struct Case {
        const char* what;
        uint16_t slot;
        Payload payload;
        bool relayed;
    };
    // 128 bytes is the longest accepted chat line. A length byte naming more bytes than the
    // payload carries drops the whole line.
    Case cases[] = {
        {"128 bytes", 0, Text8(std::string(128, 'a')), true},
        {"129 bytes", 0, Text8(std::string(129, 'a')), false},
        {"shorter than declared", 0, Text8("abcde", 10), false},
        {"length byte alone", 0, Text8("", 4), false},
        {"unconnected slot", 7, Text8("hi"), false},
        {"connection gone from the transport", 1, Text8("hi"), false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing per case makes ChatTo(0) count only the line this case sent.
        net_->sent.clear();
        CallRpc(RPC_ChatText, c.slot, c.payload);
        EXPECT_EQ(ChatTo(0).size(), c.relayed ? 1u : 0u);
    }
}

TEST_F(ChatTest, ScriptsDecideWhetherTheLineIsRelayed) {
    // The filterscript returning 0 stops the line before the gamemode is called, so only one call
    // is recorded.
    scripts_.filterScriptPublics["fs"]["OnPlayerText"] = 0;
    scripts_.gameModePublics["OnPlayerText"] = 1;
    Start();
    CallRpc(RPC_ChatText, 0, Text8("blocked"));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"fs:OnPlayerText(0,blocked)"}));
    EXPECT_TRUE(ChatTo(1).empty());

    // With the results swapped, the filterscript passes the line on and the gamemode's 0 blocks
    // it.
    scripts_.filterScriptPublics["fs"]["OnPlayerText"] = 1;
    scripts_.gameModePublics["OnPlayerText"] = 0;
    CallRpc(RPC_ChatText, 0, Text8("muted"));
    EXPECT_EQ(CallsNamed("OnPlayerText").back(), "gm:OnPlayerText(0,muted)");
    EXPECT_TRUE(ChatTo(1).empty());

    // In the intermission there is no gamemode: an allowed line goes out at once.
    game_->EndGameMode();
    CallRpc(RPC_ChatText, 0, Text8("between rounds"));
    EXPECT_EQ(ChatTo(1), (std::vector<std::string>{"0:between rounds"}));
}

TEST_F(ChatTest, CommandsReachTheScriptsAndUnknownOnesAreAnswered) {
    // The gamemode declining every command is what turns an unhandled one into the "Unknown
    // command." answer.
    scripts_.gameModePublics["OnPlayerCommandText"] = 0;
    Start();
    struct Case {
        const char* what;
        Payload payload;
        int32_t fsResult;  // -1: the filterscript lacks the public
        std::vector<std::string> calls;
        bool answered;
    };
    // A command that is only "/" once embeds are stripped reaches no script. 255 bytes is the
    // longest accepted command; 256 and any length the payload cannot back are dropped. A
    // filterscript result of 0 passes the command on to the gamemode, and 1 ends it there
    // unanswered.
    Case cases[] = {
        {"slash alone", Text32("/"), -1, {}, false},
        {"only an embed and a slash", Text32("{AABBCC}/"), -1, {}, false},
        {"unknown", Text32("/x"), -1, {"gm:OnPlayerCommandText(0,/x)"}, true},
        {"embed stripped",
         Text32("/go{FF0000}to 1"),
         0,
         {"fs:OnPlayerCommandText(0,/goto 1)", "gm:OnPlayerCommandText(0,/goto 1)"},
         true},
        {"handled by a filterscript", Text32("/fs"), 1, {"fs:OnPlayerCommandText(0,/fs)"}, false},
        {"255 bytes",
         Text32("/" + std::string(254, 'c')),
         -1,
         {"gm:OnPlayerCommandText(0,/" + std::string(254, 'c') + ")"},
         true},
        {"256 bytes", Text32("/" + std::string(255, 'c')), -1, {}, false},
        {"shorter than declared", Text32("/abc", 9), -1, {}, false},
        {"length of 4 billion", Text32("/abc", 0xFFFFFFFFll), -1, {}, false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The filterscript's publics and all recorded calls and messages are reset so that one
        // case's setup cannot leak into the next.
        scripts_.filterScriptPublics["fs"].clear();
        if (c.fsResult >= 0) scripts_.filterScriptPublics["fs"]["OnPlayerCommandText"] = c.fsResult;
        scripts_.Clear();
        net_->sent.clear();
        CallRpc(RPC_CommandText, 0, c.payload);
        EXPECT_EQ(Calls(), c.calls);
        auto answers = ClientMessagesTo(0);
        EXPECT_EQ(answers, c.answered ? std::vector<std::string>{"SERVER: Unknown command."}
                                      : std::vector<std::string>{});
        if (c.answered) {
            // The first 32-bit field of the answer is expected to be 0xFFFFFFFF.
            EXPECT_EQ(Reader(RpcsTo(0, RPC_ClientMessage)[0]).Get<uint32_t>(), 0xFFFFFFFFu);
        }
    }
    // Commands wait for the game to run.
    game_->EndGameMode();
    scripts_.Clear();
    CallRpc(RPC_CommandText, 0, Text32("/x"));
    EXPECT_TRUE(Calls().empty());
}

TEST_F(ChatTest, WithoutALoadedGamemodeAnUnknownCommandGetsNoAnswer) {
    Start(false);
    CallRpc(RPC_CommandText, 0, Text32("/x"));
    EXPECT_TRUE(ClientMessagesTo(0).empty());
    // And a chat line is relayed at once.
    CallRpc(RPC_ChatText, 0, Text8("anyone?"));
    EXPECT_EQ(ChatTo(1), (std::vector<std::string>{"0:anyone?"}));
}

TEST_F(ChatTest, DialogAnswersReachTheScriptsOnlyForTheShownDialog) {
    scripts_.filterScriptPublics["fs"]["OnDialogResponse"] = 0;
    scripts_.gameModePublics["OnDialogResponse"] = 1;
    Start();
    player(0)->SetDialogId(7);
    // The payload is the dialog id (16 bits), the response (8 bits), the list item (16 bits), a
    // length byte and the text.
    auto answer = [](uint16_t dialog, const std::string& text, int declared = -1) {
        BitStream bs;
        bs.Write(dialog);
        bs.Write(uint8_t(1));
        bs.Write(uint16_t(2));
        bs.Write(uint8_t(declared < 0 ? text.size() : size_t(declared)));
        bs.WriteBytes(text.data(), int32_t(text.size()));
        return PayloadOf(bs);
    };
    // Dialog 6 is not the one shown (7), so no script hears the answer.
    CallRpc(RPC_DialogResponse, 0, answer(6, "no"));
    EXPECT_TRUE(Calls().empty());
    CallRpc(RPC_DialogResponse, 0, answer(7, "abc", 5));  // text cut short
    EXPECT_TRUE(Calls().empty());

    CallRpc(RPC_DialogResponse, 0, answer(7, "abc"));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"fs:OnDialogResponse(0,7,1,2,abc)",
                                                 "gm:OnDialogResponse(0,7,1,2,abc)"}));
    scripts_.Clear();
    // A length beyond 128 leaves the answer without text.
    CallRpc(RPC_DialogResponse, 0, answer(7, std::string(200, 'z')));
    EXPECT_EQ(Calls(),
              (std::vector<std::string>{"fs:OnDialogResponse(0,7,1,2,)", "gm:OnDialogResponse(0,7,1,2,)"}));

    // An answer with no payload at all is logged as a crash attempt naming the sender's slot.
    CallEmptyRpc(RPC_DialogResponse, 1);
    EXPECT_TRUE(Logged("Warning: PlayerDialogResponse crash exploit from PlayerId: 1"));
}

}  // namespace
}  // namespace velt::test
