// The lightweight database between real peers on loopback: a server peer holding the tables and
// client peers on their own addresses (127.0.0.2 and up, so a ban of one leaves the others
// alone). Passwords and bans, row ownership, removal on disconnect, and the removal of rows
// whose owner stops answering pings, on a clock the test moves.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net/ext/LightweightDatabaseClient.h"
#include "net/ext/LightweightDatabaseServer.h"
#include "net/ext/TableSerializer.h"
#include "net/peer/NetworkFactory.h"
#include "net/wire/MessageIdentifiers.h"
#include "tests/net/iface_support.h"

namespace velt {
namespace {

using DataStructures::Table;

// Tests move this by hand. SetClock hands FakeClock to the server plugin, so row timestamps and
// ping checks follow it instead of real time. It is atomic so that moving it and reading it need
// no lock.
std::atomic<NetTime> g_now{1000000};
NetTime FakeClock() { return g_now.load(); }

// One peer plus every message drained from it. Each message is later looked up by its first byte.
struct Endpoint {
    NetPeerInterface* peer = CreateNetPeer();
    std::vector<test::Received> got;
    // Disconnects before destroying, so the other side sees the connection end.
    ~Endpoint() {
        peer->Disconnect(0, 0);
        DestroyNetPeer(peer);
    }
    // Tests take a count before acting and then wait for it to grow, so an earlier reply is never
    // mistaken for the new one.
    size_t Count(uint8_t id) const {
        size_t n = 0;
        for (const test::Received& r : got) n += r.id() == id ? 1 : 0;
        return n;
    }
    // Searches from the back, so it finds the newest message with that id. It returns nullptr if
    // there is none.
    const test::Received* Last(uint8_t id) const {
        for (size_t i = got.size(); i > 0; --i)
            if (got[i - 1].id() == id) return &got[i - 1];
        return nullptr;
    }
};

struct ClientSystem {
    LightweightDatabaseClient db;
    // Declared after db, so the peer is destroyed first, while its attached plugin still exists.
    Endpoint end;
    // Filled in by AddClient from the client's address and port. Connected compares it against the
    // server's connection list.
    PlayerID id{};  // as the server sees it
};

class LightweightDatabase : public ::testing::Test {
protected:
    // The clock is reset first because g_now is shared by every test. The plugin is attached
    // before Initialize, and ok holds the result for each test to assert.
    LightweightDatabase() {
        g_now = 1000000;
        db.SetClock(&FakeClock);
        server.peer->AttachPlugin(&db);
        server.peer->SetMaximumIncomingConnections(4);
        ok = server.peer->Initialize(8, 0, 1, "127.0.0.1");
    }

    ClientSystem& AddClient() {
        clients.push_back(std::make_unique<ClientSystem>());
        ClientSystem& c = *clients.back();
        c.end.peer->AttachPlugin(&c.db);
        const std::string address = "127.0.0." + std::to_string(clients.size() + 1);
        EXPECT_TRUE(c.end.peer->Initialize(1, 0, 1, address.c_str()));
        server.peer->IPToPlayerID(address.c_str(), c.end.peer->GetInternalID().port, &c.id);
        EXPECT_TRUE(c.end.peer->Connect("127.0.0.1", server.peer->GetInternalID().port, nullptr, 0));
        // Waits for both sides. The client must have its accept message and the server must list
        // the client; otherwise the first request could arrive before the server knows its sender.
        EXPECT_TRUE(Until([&] { return c.end.Count(ID_CONN_ACCEPTED) == 1 && Connected(c); }));
        return c;
    }
    PlayerID ServerId() const {
        PlayerID id{};
        server.peer->IPToPlayerID("127.0.0.1", server.peer->GetInternalID().port, &id);
        return id;
    }
    bool Connected(const ClientSystem& c) const { return server.peer->GetIndexFromPlayerID(c.id) >= 0; }

    // Inactive peers are skipped, such as a client shut down with Disconnect.
    void Pump() {
        test::Drain(server.peer, server.got);
        for (auto& c : clients)
            if (c->end.peer->IsActive()) test::Drain(c->end.peer, c->end.got);
    }
    template <class Done>
    bool Until(Done done) {
        return test::WaitFor([&] {
            Pump();
            return done();
        });
    }
    bool Update(ClientSystem& c, const char* table, const char* password, uint8_t mode, bool hasRowId,
                uint32_t rowId, const std::vector<DatabaseCellUpdate>& updates) {
        return c.db.UpdateRow(table, password, mode, hasRowId, rowId, updates.data(),
                              uint32_t(updates.size()), ServerId(), false);
    }
    // Asks for the whole table (or with filters) and reads the answer.
    bool Query(ClientSystem& c, const char* table, Table& out,
               const std::vector<DatabaseFilter>& filters = {}) {
        // Counting replies before sending keeps an older reply from being read as the answer.
        const size_t before = c.end.Count(ID_DB_QUERY_REPLY);
        if (!c.db.QueryTable(table, nullptr, nullptr, 0, filters.data(), uint32_t(filters.size()), nullptr, 0,
                             ServerId(), false))
            return false;
        if (!Until([&] { return c.end.Count(ID_DB_QUERY_REPLY) > before; })) return false;
        const test::Received* reply = c.end.Last(ID_DB_QUERY_REPLY);
        // Skips the first byte, the message id, and deserializes the rest into out.
        return TableSerializer::DeserializeTable(reply->bytes.data() + 1, uint32_t(reply->bytes.size() - 1),
                                                 &out);
    }

    LightweightDatabaseServer db;
    Endpoint server;
    // Declared last, so clients are destroyed before the server peer, and the server peer before
    // db.
    std::vector<std::unique_ptr<ClientSystem>> clients;
    bool ok = false;
};

DatabaseCellUpdate Number(const char* column, int32_t value) {
    DatabaseCellUpdate update;
    std::strcpy(update.columnName, column);
    update.columnType = Table::NUMERIC;
    update.cellValue.Set(value);
    return update;
}

DatabaseCellUpdate Text(const char* column, const char* value) {
    DatabaseCellUpdate update;
    std::strcpy(update.columnName, column);
    update.columnType = Table::STRING;
    update.cellValue.Set(value);
    return update;
}

// Returns -1 when the row is missing or its score cell is empty, so a test can wait for an exact
// value.
int32_t Score(Table* table, uint32_t rowId) {
    const Table::Row* row = table->GetRowByID(rowId);
    const uint32_t column = table->ColumnIndex("score");
    return row == nullptr || row->cells[column]->isEmpty ? -1 : row->cells[column]->integer;
}

TEST_F(LightweightDatabase, PasswordsUnknownTablesAndBans) {
    ASSERT_TRUE(ok);
    // Judging by the exchanges below, updates on this table need "secret" and queries need no
    // password.
    Table* accounts = db.AddTable("accounts", true, true, false, nullptr, "secret", "never", false, false,
                                  false, false, true);
    ASSERT_NE(accounts, nullptr);
    // A second table with the same name is refused with nullptr, and so is an empty name.
    EXPECT_EQ(db.AddTable("accounts", true, true, true, "", "", "", false, false, false, false, false),
              nullptr);
    EXPECT_EQ(db.AddTable("", true, true, true, "", "", "", false, false, false, false, false), nullptr);
    accounts->AddColumn("score", Table::NUMERIC);
    ClientSystem& a = AddClient();
    ClientSystem& b = AddClient();

    ASSERT_TRUE(a.db.QueryTable("nosuch", nullptr, nullptr, 0, nullptr, 0, nullptr, 0, ServerId(), false));
    ASSERT_TRUE(Until([&] { return a.end.Count(ID_DB_UNKNOWN_TABLE) == 1; }));
    EXPECT_EQ(a.end.Count(ID_DB_QUERY_REPLY), 0u);
    // The unknown-table reply is a single byte: its id alone.
    EXPECT_EQ(a.end.Last(ID_DB_UNKNOWN_TABLE)->bytes.size(), 1u);

    // No password where one is needed: refused, nothing more.
    ASSERT_TRUE(Update(b, "accounts", nullptr, 2, false, 0, {Number("score", 1)}));
    // A missing password gets an incorrect-password reply. The client stays connected and no row
    // is added.
    ASSERT_TRUE(Until([&] { return b.end.Count(ID_DB_INCORRECT_PASSWORD) == 1; }));
    EXPECT_TRUE(Connected(b));
    EXPECT_EQ(accounts->GetRowCount(), 0u);

    ASSERT_TRUE(Update(b, "accounts", "secret", 2, false, 0, {Number("score", 2)}));
    ASSERT_TRUE(Until([&] { return accounts->GetRowCount() == 1; }));
    EXPECT_EQ(Score(accounts, 0), 2);
    Table answer;
    ASSERT_TRUE(Query(b, "accounts", answer)) << "queries need no password on this table";
    EXPECT_EQ(answer.GetRowCount(), 1u);

    // A wrong password: banned for a second and disconnected; the other client is not.
    ASSERT_TRUE(Update(a, "accounts", "guess", 2, false, 0, {Number("score", 3)}));
    ASSERT_TRUE(Until([&] { return !Connected(a); }));
    // Each client has its own address, so banning one address leaves the other client connected.
    EXPECT_TRUE(server.peer->IsBanned("127.0.0.2"));
    EXPECT_FALSE(server.peer->IsBanned("127.0.0.3"));
    EXPECT_TRUE(Connected(b));
    EXPECT_EQ(accounts->GetRowCount(), 1u);
    // Two refusals: the missing password and "guess".
    EXPECT_EQ(db.GetStatistics().passwordRefusals, 2u);

    // Names and passwords longer than a request carries still match: both sides cut them alike.
    const std::string longName(40, 't'), longPassword(45, 'p');
    // The table name and password are longer than kDatabaseTextChars - 1. The server stores the
    // name cut to that length, and the request cuts both the same way, so they still match.
    Table* cut = db.AddTable(longName.c_str(), false, true, false, nullptr, longPassword.c_str(), nullptr,
                             false, false, false, false, true);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(db.GetTable(longName.substr(0, kDatabaseTextChars - 1).c_str()), cut);
    cut->AddColumn("score", Table::NUMERIC);
    ASSERT_TRUE(Update(b, longName.c_str(), longPassword.c_str(), 2, false, 0, {Number("score", 7)}));
    ASSERT_TRUE(Until([&] { return cut->GetRowCount() == 1; }));
    EXPECT_TRUE(Connected(b));
}

TEST_F(LightweightDatabase, OwnershipOneRowPerSystemAndRemovalOnDisconnect) {
    ASSERT_TRUE(ok);
    Table* players =
        db.AddTable("players", true, true, true, nullptr, nullptr, nullptr, true, true, false, true, true);
    ASSERT_NE(players, nullptr);
    // This flag set creates the system id column at index 0 and no last-ping-response column.
    ASSERT_EQ(players->ColumnIndex(LightweightDatabaseServer::kSystemIdColumn), 0u);
    EXPECT_EQ(players->ColumnIndex(LightweightDatabaseServer::kLastPingResponseColumn), Table::kNotFound);
    players->AddColumn("name", Table::STRING);
    players->AddColumn("score", Table::NUMERIC);
    ClientSystem& b = AddClient();
    ClientSystem& c = AddClient();

    // Both ask for row id 77. The table assigns ids itself, so they get 0 and 1.
    ASSERT_TRUE(Update(b, "players", nullptr, 2, true, 77, {Text("name", "bob"), Number("score", 1)}));
    ASSERT_TRUE(Until([&] { return players->GetRowCount() == 1; }));
    ASSERT_TRUE(Update(c, "players", nullptr, 2, true, 77, {Text("name", "carol"), Number("score", 2)}));
    ASSERT_TRUE(Until([&] { return players->GetRowCount() == 2; }));
    EXPECT_NE(players->GetRowByID(0), nullptr) << "automatic ids ignore the ones asked for";
    EXPECT_NE(players->GetRowByID(1), nullptr);

    // The first request tries a second row for b, which stays one row per system. The second has c
    // (mode 0) write to row 0, which belongs to b.
    ASSERT_TRUE(Update(b, "players", nullptr, 2, false, 0, {Text("name", "bob again")}));
    ASSERT_TRUE(Update(c, "players", nullptr, 0, true, 0, {Number("score", 99)}));
    DatabaseCellUpdate forged;
    std::strcpy(forged.columnName, LightweightDatabaseServer::kSystemIdColumn);
    forged.columnType = Table::BINARY;
    forged.cellValue.Set("\x7f\x00\x00\x04\x01\x02", 6);
    // b updates its own row and also sends a binary value for the system id column. The score is
    // applied but the owner cell keeps the server's value.
    ASSERT_TRUE(Update(b, "players", nullptr, 1, true, 0, {Number("score", 5), forged}));
    ASSERT_TRUE(Until([&] { return Score(players, 0) == 5; }));
    // C's query travels behind its update on the same ordered channel: once it is answered, the
    // server has handled that update too.
    Table answer;
    // The query also serves as a barrier for c's earlier update.
    ASSERT_TRUE(Query(c, "players", answer));
    EXPECT_EQ(players->GetRowCount(), 2u) << "one row per system";
    EXPECT_EQ(Score(players, 0), 5) << "only the owner changes its row, the value replaced whole";
    char owner[6];
    int32_t length = 0;
    players->GetRowByID(0)->cells[0]->Get(owner, &length);
    // Only the first four bytes are compared.
    EXPECT_EQ(std::memcmp(owner, "\x7f\x00\x00\x02", 4), 0) << "the owner column is the server's own";

    EXPECT_EQ(answer.GetRowCount(), 2u);
    EXPECT_STREQ(answer.GetRowByID(1)->cells[answer.ColumnIndex("name")]->data, "carol");
    DatabaseFilter unknown, above, wrongType;
    std::strcpy(unknown.columnName, "nope");
    unknown.operation = Table::FilterIsEmpty;
    ASSERT_TRUE(Query(c, "players", answer, {unknown}));
    EXPECT_EQ(answer.GetRowCount(), 2u) << "a filter on an unknown column is left out";
    std::strcpy(above.columnName, "score");
    above.operation = Table::FilterGreaterThan;
    above.cellValue.Set(3);
    std::strcpy(wrongType.columnName, "score");
    wrongType.columnType = Table::STRING;
    wrongType.operation = Table::FilterEqual;
    wrongType.cellValue.Set("5");
    ASSERT_TRUE(Query(c, "players", answer, {above, wrongType}));
    // Only row 0 (score 5) passes score > 3. The filter typed as text on the numeric column does
    // not remove it. The reply keeps the server's row ids.
    ASSERT_EQ(answer.GetRowCount(), 1u);
    EXPECT_NE(answer.GetRowByID(0), nullptr);

    // Removal needs no ownership.
    ASSERT_TRUE(c.db.RemoveRow("players", nullptr, 0, ServerId(), false));
    ASSERT_TRUE(Until([&] { return players->GetRowCount() == 1; }));
    ASSERT_TRUE(Update(b, "players", nullptr, 2, false, 0, {Text("name", "bob back")}));
    ASSERT_TRUE(Until([&] { return players->GetRowCount() == 2; }));
    // The new row gets id 2, so ids are not reused after row 0 was removed.
    EXPECT_NE(players->GetRowByID(2), nullptr);

    b.end.peer->CloseConnection(ServerId(), true, 0);
    ASSERT_TRUE(Until([&] { return players->GetRowCount() == 1; }));
    // Closing b's connection removes its rows; carol's row 1 stays.
    EXPECT_NE(players->GetRowByID(1), nullptr) << "only the leaving system's rows go";
}

TEST_F(LightweightDatabase, RowsOfSystemsThatStopAnsweringPingsAreDropped) {
    ASSERT_TRUE(ok);
    Table* presence = db.AddTable("presence", false, true, false, nullptr, nullptr, nullptr, false, false,
                                  true, false, true);
    ASSERT_NE(presence, nullptr);
    presence->AddColumn("name", Table::STRING);
    ClientSystem& stays = AddClient();
    ClientSystem& answers = AddClient();
    ClientSystem& silent = AddClient();
    uint32_t rows = 0;
    // Each insert is waited for before the next, so rows 0, 1 and 2 belong to stays, answers and
    // silent in that order.
    for (ClientSystem* c : {&stays, &answers, &silent}) {  // one at a time: row ids 0, 1, 2
        ASSERT_TRUE(Update(*c, "presence", nullptr, 2, false, 0, {Text("name", "here")}));
        ASSERT_TRUE(Until([&] { return presence->GetRowCount() == rows + 1; }));
        ++rows;
    }
    const NetTime start = g_now;
    const uint32_t last = presence->ColumnIndex(LightweightDatabaseServer::kLastPingResponseColumn);
    auto lastResponse = [&](uint32_t rowId) {
        return NetTime(presence->GetRowByID(rowId)->cells[last]->integer);
    };
    // A row's last-response time is the fake clock's value when the row was added.
    EXPECT_EQ(lastResponse(1), start);

    // One leaves but keeps answering pings; one leaves and goes silent; one stays connected.
    answers.end.peer->CloseConnection(ServerId(), true, 0);
    silent.end.peer->CloseConnection(ServerId(), true, 0);
    ASSERT_TRUE(Until([&] { return !Connected(answers) && !Connected(silent); }));
    // Shutting silent's peer down means nothing can answer the server's pings for row 2. Pump
    // skips it from here on.
    silent.end.peer->Disconnect(0, 0);
    EXPECT_EQ(presence->GetRowCount(), 3u) << "rows stay on disconnect in this table";

    for (int step = 1; step <= 5; ++step) {
        // Steps of 16000 (16 s). At step 4 row 2 has been silent for 64000; at step 5 for 80000,
        // past the 75 s limit the offline test pins.
        g_now = start + NetTime(step) * 16000;
        ASSERT_TRUE(Until([&] { return lastResponse(0) == g_now && lastResponse(1) == g_now; }))
            << "connected systems count as answering; the other answers the ping, step " << step;
        // Up to step 4 row 2's time stays at start, since no ping answer refreshed it.
        if (step < 5) {
            EXPECT_EQ(lastResponse(2), start) << "step " << step;
        }
    }
    EXPECT_EQ(presence->GetRowCount(), 2u) << "silent for 80 s: gone";
    EXPECT_EQ(presence->GetRowByID(2), nullptr);
}

// The ping pass on its own, against a peer that never starts: the 75 s boundary.
TEST(LightweightDatabaseOffline, SilenceOfExactly75SecondsKeepsTheRow) {
    LightweightDatabaseServer db;
    db.SetClock(&FakeClock);
    NetPeerInterface* peer = CreateNetPeer();
    g_now = 500000;
    Table* table =
        db.AddTable("t", false, true, false, nullptr, nullptr, nullptr, false, false, true, false, false);
    ASSERT_NE(table, nullptr);
    // Cells are the owner id, the last response time, and a third cell set 200000 ahead so no ping
    // falls due.
    Table::Row* owned = table->AddRow(1);
    owned->cells[0]->Set("\x7f\x00\x00\x09\x09\x00", 6);
    owned->cells[1]->Set(int32_t(g_now.load()));
    owned->cells[2]->Set(int32_t(g_now.load() + 200000));  // no ping due in this test
    // Row 2 has empty cells, and the check passes over it.
    table->AddRow(2);                                      // put in by hand: no bookkeeping

    // Exactly 75000 after the last response: the row stays.
    g_now = g_now + 75000;
    db.Update(peer);
    EXPECT_NE(table->GetRowByID(1), nullptr);
    // 77000 after it, the row is removed.
    g_now = g_now + 2000;  // past the next check of the table
    db.Update(peer);
    EXPECT_EQ(table->GetRowByID(1), nullptr);
    EXPECT_NE(table->GetRowByID(2), nullptr);
    // Rows 1 and 2 were added by hand, so the allocator still starts at 0. An unknown table gives
    // 0xFFFFFFFF.
    EXPECT_EQ(db.AllocateRowId("t"), 0u);
    EXPECT_EQ(db.AllocateRowId("t"), 1u);
    EXPECT_EQ(db.AllocateRowId("none"), 0xFFFFFFFFu);
    EXPECT_TRUE(db.RemoveTable("t"));
    // Removing the table a second time returns false.
    EXPECT_FALSE(db.RemoveTable("t"));
    DestroyNetPeer(peer);
}

}  // namespace
}  // namespace velt
