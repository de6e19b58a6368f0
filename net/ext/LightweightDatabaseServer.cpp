/*
 * Serves the lightweight database to remote systems. Received routes the three request messages
 * through ReadHeader, which finds the table and checks the password for that kind of request, then
 * hands off to a handler that reads the rest and queries, changes or removes rows. Tables live in
 * tables_, ordered by name, and the server owns them until RemoveTable or Clear. Tables with
 * per-system options carry hidden columns holding each row's owner and ping times. Closed
 * connections are queued and their rows dropped on the next Update, which also runs the ping pass
 * that removes rows whose owners stop answering.
 */
#include "net/ext/LightweightDatabaseServer.h"

#include <cstring>
#include <vector>

#include "common/LittleEndian.h"
#include "net/compression/StringCompressor.h"
#include "net/ext/TableSerializer.h"
#include "net/util/Random.h"
#include "net/wire/MessageIdentifiers.h"

namespace velt {

using DataStructures::Table;

namespace {

// Milliseconds that the sender of a wrong password is put on the ban list for.
constexpr uint32_t kWrongPasswordBanMs = 1000;
// Cap on the cell updates read from one request, matching the largest count a single byte can
// carry.
constexpr uint32_t kMaxCellUpdates = 255;

// Packs an owner into kSystemIdBytes bytes: four of address, then two of port, the layout
// ReadSystemId reads back.
void WriteSystemId(PlayerID system, char out[LightweightDatabaseServer::kSystemIdBytes]) {
    WriteU32(reinterpret_cast<uint8_t*>(out), system.binaryAddress);
    WriteU16(reinterpret_cast<uint8_t*>(out) + 4, system.port);
}

// False for an empty cell or one whose length is not exactly kSystemIdBytes, and in that case
// system is left as it was.
bool ReadSystemId(const Table::Cell& cell, PlayerID& system) {
    if (cell.isEmpty || cell.ByteCount() != LightweightDatabaseServer::kSystemIdBytes) return false;
    const auto* b = reinterpret_cast<const uint8_t*>(cell.data);
    system.binaryAddress = ReadU32(b);
    system.port = ReadU16(b + 4);
    return true;
}

// True only when the table keeps an owner column and the row's owner cell decodes to exactly this
// system, so tables without per-system options own no rows.
bool OwnedBy(const LightweightDatabaseServer::DatabaseTable& t, const Table::Row* row, PlayerID system) {
    if (t.systemIdColumnIndex == Table::kNotFound) return false;
    PlayerID owner{};
    return ReadSystemId(*row->cells[t.systemIdColumnIndex], owner) && owner == system;
}

bool IsSystemColumn(const LightweightDatabaseServer::DatabaseTable& t, uint32_t column) {
    return column == t.systemIdColumnIndex || column == t.lastPingResponseColumnIndex ||
           column == t.nextPingSendColumnIndex;
}

void SetNumber(Table::Row* row, uint32_t column, int32_t value) {
    row->cells[column]->Clear();
    row->cells[column]->Set(value);
}

// The reply is the message identifier alone, one byte, sent reliable and ordered on channel 0.
void Reply(NetPeerInterface* peer, uint8_t messageId, PlayerID target) {
    peer->SendBytes(&messageId, 1, HIGH_PRIORITY_LEVEL, RELIABILITY_RELIABLE_ORDERED, 0, target, false);
}

}  // namespace

// Orders tables_ by name: the lookup key is compared with the table's stored name, so a key must
// already be cut the way AddTable cut the stored name.
int LightweightDatabaseServer::CompareName(const char* const& name, DatabaseTable* const& table) {
    return std::strcmp(name, table->tableName);
}

// ---- tables -----------------------------------------------------------------------------------------

LightweightDatabaseServer::DatabaseTable* LightweightDatabaseServer::Find(const char* tableName) const {
    // A null name matches no table.
    if (tableName == nullptr) return nullptr;
    char key[kDatabaseTextChars];
    // The name is cut the way AddTable cut it, so a 40-character name finds the table stored under
    // its first 31 characters.
    CopyDatabaseText(key, sizeof key, tableName);
    DatabaseTable* table = nullptr;
    return tables_.GetElementFromKey(key, table) ? table : nullptr;
}

Table* LightweightDatabaseServer::AddTable(const char* tableName, bool allowRemoteQuery,
                                           bool allowRemoteUpdate, bool allowRemoteRemove,
                                           const char* queryPassword, const char* updatePassword,
                                           const char* removePassword, bool oneRowPerSystemId,
                                           bool onlyUpdateOwnRows, bool removeRowOnPingFailure,
                                           bool removeRowOnDisconnect, bool autogenerateRowIDs) {
    // Refuses a null or empty name, and one that after cutting equals a name another table already
    // holds.
    if (tableName == nullptr || tableName[0] == '\0' || Find(tableName) != nullptr) return nullptr;
    auto* t = new DatabaseTable();
    CopyDatabaseText(t->tableName, sizeof t->tableName, tableName);
    // A kind of request that is not allowed keeps an empty password, which ReadHeader treats as
    // needing none.
    if (allowRemoteQuery) CopyDatabaseText(t->queryPassword, sizeof t->queryPassword, queryPassword);
    if (allowRemoteUpdate) CopyDatabaseText(t->updatePassword, sizeof t->updatePassword, updatePassword);
    if (allowRemoteRemove) CopyDatabaseText(t->removePassword, sizeof t->removePassword, removePassword);
    t->allowRemoteQuery = allowRemoteQuery;
    t->allowRemoteRemove = allowRemoteRemove;
    t->allowRemoteUpdate = true;
    if (allowRemoteUpdate) {
        t->oneRowPerSystemId = oneRowPerSystemId;
        t->onlyUpdateOwnRows = onlyUpdateOwnRows;
        t->removeRowOnPingFailure = removeRowOnPingFailure;
        t->removeRowOnDisconnect = removeRowOnDisconnect;
    }
    t->autogenerateRowIDs = autogenerateRowIDs;
    // Due at once, whatever the clock reads: a check time of 0 would look like the future to a
    // clock past half its range.
    t->nextRowPingCheck = clock_();
    // Any per-system option needs the owner column, and removeRowOnPingFailure adds the two time
    // columns as well; without them the indexes stay kNotFound, which OwnedBy tests for.
    if (t->oneRowPerSystemId || t->onlyUpdateOwnRows || t->removeRowOnPingFailure || t->removeRowOnDisconnect)
        t->systemIdColumnIndex = t->table.AddColumn(kSystemIdColumn, Table::BINARY);
    if (t->removeRowOnPingFailure) {
        t->lastPingResponseColumnIndex = t->table.AddColumn(kLastPingResponseColumn, Table::NUMERIC);
        t->nextPingSendColumnIndex = t->table.AddColumn(kNextPingSendColumn, Table::NUMERIC);
    }
    // The list key points at the table's own name buffer, so it lives exactly as long as the
    // entry.
    tables_.Insert(t->tableName, t);
    return &t->table;
}

bool LightweightDatabaseServer::RemoveTable(const char* tableName) {
    DatabaseTable* t = Find(tableName);
    if (t == nullptr) return false;
    // The entry leaves the list before the table is deleted, since its key is the table's own
    // name.
    tables_.Remove(t->tableName);
    delete t;
    return true;
}

Table* LightweightDatabaseServer::GetTable(const char* tableName) const {
    DatabaseTable* t = Find(tableName);
    return t != nullptr ? &t->table : nullptr;
}

const Table::RowPage* LightweightDatabaseServer::GetTableRows(const char* tableName) const {
    DatabaseTable* t = Find(tableName);
    return t != nullptr ? t->table.GetListHead() : nullptr;
}

uint32_t LightweightDatabaseServer::AllocateRowId(const char* tableName) {
    DatabaseTable* t = Find(tableName);
    return t != nullptr ? t->nextRowId++ : 0xFFFFFFFFu;
}

void LightweightDatabaseServer::Clear() {
    // Deletes every table the server owns; Table pointers handed out earlier by AddTable or
    // GetTable are invalid afterwards.
    for (uint32_t i = 0; i < tables_.Size(); ++i) delete tables_[i];
    tables_.Clear();
}

// ---- plugin -------------------------------------------------------------------------------------------

void LightweightDatabaseServer::ConnectionClosed(NetPeerInterface* peer, PlayerID remote) {
    (void)peer;
    // Only queued here; the rows go on the next Update.
    closed_.Push(remote);
}

void LightweightDatabaseServer::Update(NetPeerInterface* peer) {
    // Drains the queued closures first, so rows of closed systems are gone before the ping pass
    // looks at them.
    for (const PlayerID remote : closed_.TakeAll()) DropRowsOf(remote);
    const NetTime now = clock_();
    // Only tables with removeRowOnPingFailure have the time columns that PingPass reads.
    for (uint32_t i = 0; i < tables_.Size(); ++i)
        if (tables_[i]->removeRowOnPingFailure) PingPass(peer, *tables_[i], now);
}

PluginReceiveResult LightweightDatabaseServer::Received(NetPeerInterface* peer, Packet* packet) {
    // A null or empty packet is passed on untouched.
    if (packet == nullptr || packet->length == 0) return PRR_CONTINUE;
    const uint8_t id = packet->data[0];
    switch (id) {
        case ID_CONN_CLOSED:
        // Rows are dropped at once on these messages as well as through the closed-connection
        // queue; the second drop finds nothing left to remove.
        case ID_CONN_LOST: DropRowsOf(packet->sender); return PRR_CONTINUE;
        // A pong answering an unconnected ping from PingPass marks the sender's rows as answering.
        case ID_UNCONNECTED_PONG: NotePong(packet->sender); return PRR_CONTINUE;
        case ID_DB_QUERY_REQUEST:
        case ID_DB_UPDATE_ROW:
        case ID_DB_REMOVE_ROW: break;
        default: return PRR_CONTINUE;
    }
    BitStream in(packet->data, packet->length, false);
    // When the last byte is only partly used, the write cursor moves back to bitLength so reads
    // stop at the real end of the message.
    if (packet->bitLength < packet->length * 8u) in.SetWriteCursor(int32_t(packet->bitLength));
    // Skips the message identifier byte.
    in.SkipBits(8);
    if (id == ID_DB_QUERY_REQUEST)
        HandleQuery(peer, in, packet->sender);
    else if (id == ID_DB_UPDATE_ROW)
        HandleUpdate(peer, in, packet->sender);
    else
        HandleRemove(peer, in, packet->sender);
    // Database requests are consumed whatever their outcome; every other message already returned
    // PRR_CONTINUE above.
    return PRR_DEALLOCATE;
}

LightweightDatabaseServer::DatabaseTable* LightweightDatabaseServer::ReadHeader(NetPeerInterface* peer,
                                                                                BitStream& in,
                                                                                PlayerID sender,
                                                                                RequestKind kind) {
    StringCompressor* texts = StringCompressor::Instance();
    char name[kDatabaseTextChars];
    // A table name that fails to decode drops the request with no reply.
    if (!texts->DecodeString(name, kDatabaseTextChars, in)) {
        ++statistics_.malformedRequests;
        return nullptr;
    }
    DatabaseTable* t = Find(name);
    if (t == nullptr) {
        ++statistics_.unknownTableReplies;
        Reply(peer, ID_DB_UNKNOWN_TABLE, sender);
        return nullptr;
    }
    // Each kind of request is checked against its own password.
    const char* expected = kind == RequestKind::Query    ? t->queryPassword
                           : kind == RequestKind::Update ? t->updatePassword
                                                         : t->removePassword;
    bool hasPassword = false;
    if (!in.ReadOneBit(hasPassword)) {
        ++statistics_.malformedRequests;
        return nullptr;
    }
    if (!hasPassword) {
        // A request without a password passes only when the table needs none; otherwise the sender
        // gets a refusal but no ban.
        if (expected[0] == '\0') return t;
        ++statistics_.passwordRefusals;
        Reply(peer, ID_DB_INCORRECT_PASSWORD, sender);
        return nullptr;
    }
    char password[kDatabaseTextChars];
    if (!texts->DecodeString(password, kDatabaseTextChars, in)) {
        ++statistics_.malformedRequests;
        return nullptr;
    }
    // A password sent to a table that needs none is accepted whatever it says.
    if (expected[0] == '\0' || std::strcmp(expected, password) == 0) return t;
    ++statistics_.passwordRefusals;
    Reply(peer, ID_DB_INCORRECT_PASSWORD, sender);
    // A wrong password earns the refusal, then a kWrongPasswordBanMs ban on the sender's address
    // and a closed connection.
    char address[PlayerID::kStringSize];
    peer->AddToBanList(sender.ToString(false, address, sizeof address), kWrongPasswordBanMs);
    peer->CloseConnection(sender, false, 0);
    return nullptr;
}

void LightweightDatabaseServer::HandleQuery(NetPeerInterface* peer, BitStream& in, PlayerID sender) {
    DatabaseTable* t = ReadHeader(peer, in, sender, RequestKind::Query);
    if (t == nullptr) return;
    if (!t->allowRemoteQuery) {
        ++statistics_.ignoredRequests;
        return;
    }
    // The counts arrive as single bytes, so the 255-entry arrays hold any count a request can
    // carry.
    uint8_t columnCount = 0, filterCount = 0, rowCount = 0;
    uint32_t columns[255], rowIds[255];
    std::vector<DataStructures::TableFilter> filters;
    bool ok = in.Read(columnCount);
    // Column indexes are taken as sent, while filters are matched to columns by name below.
    for (uint32_t i = 0; ok && i < columnCount; ++i) ok = in.Read(columns[i]);
    ok = ok && in.Read(filterCount);
    for (uint32_t i = 0; ok && i < filterCount; ++i) {
        DatabaseFilter received;
        ok = received.Deserialize(&in);
        if (!ok) break;
        // A filter on a column this table lacks, or of another type, is left out.
        const uint32_t column = t->table.ColumnIndex(received.columnName);
        if (column == Table::kNotFound || t->table.GetColumnType(column) != received.columnType) continue;
        filters.emplace_back();
        filters.back().columnIndex = column;
        filters.back().operation = received.operation;
        filters.back().cellValue = received.cellValue;
    }
    ok = ok && in.Read(rowCount);
    for (uint32_t i = 0; ok && i < rowCount; ++i) ok = in.Read(rowIds[i]);
    // Any short read discards the whole request, including filters already built.
    if (!ok) {
        ++statistics_.malformedRequests;
        return;
    }

    // The query fills a fresh table with the chosen columns of the matching rows, which is
    // serialized after the reply identifier.
    Table result;
    t->table.Query(columns, columnCount, filters.data(), uint32_t(filters.size()), rowIds, rowCount, &result);
    BitStream reply;
    reply.Write(uint8_t(ID_DB_QUERY_REPLY));
    TableSerializer::SerializeTable(&result, &reply);
    peer->Send(&reply, HIGH_PRIORITY_LEVEL, RELIABILITY_RELIABLE_ORDERED, 0, sender, false);
}

void LightweightDatabaseServer::HandleUpdate(NetPeerInterface* peer, BitStream& in, PlayerID sender) {
    DatabaseTable* t = ReadHeader(peer, in, sender, RequestKind::Update);
    if (t == nullptr) return;
    // allowRemoteUpdate is always set; the request is read whole before anything changes.
    uint8_t mode = 0, count = 0;
    bool hasRowId = false;
    uint32_t rowId = 0;
    // The row id is read only when its flag bit is set; mode and count are single bytes.
    bool ok = in.Read(mode) && in.ReadOneBit(hasRowId) && (!hasRowId || in.Read(rowId)) && in.Read(count);
    std::vector<DatabaseCellUpdate> updates(ok ? count : 0);
    for (uint32_t i = 0; ok && i < count && i < kMaxCellUpdates; ++i) ok = updates[i].Deserialize(&in);
    if (!ok) {
        ++statistics_.malformedRequests;
        return;
    }

    Table& table = t->table;
    Table::Row* row = hasRowId ? table.GetRowByID(rowId) : nullptr;
    // Mode 0 only changes an existing row, mode 1 changes the row if its id exists and adds it
    // otherwise, and any other mode adds a row; for example, mode 1 with row id 7 absent takes the
    // adding branch.
    const bool changeExisting = mode == 0 || (mode == 1 && row != nullptr);
    if (changeExisting) {
        // A missing row, or one owned by another system when onlyUpdateOwnRows is set, leaves the
        // table unchanged.
        if (row == nullptr || (t->onlyUpdateOwnRows && !OwnedBy(*t, row, sender))) {
            ++statistics_.ignoredRequests;
            return;
        }
    } else {
        // A sender that already owns any row in the table cannot add a second one.
        if (t->oneRowPerSystemId) {
            for (const Table::RowPage* page = table.GetListHead(); page != nullptr; page = page->next) {
                for (int32_t i = 0; i < page->size; ++i) {
                    if (OwnedBy(*t, page->data[i], sender)) {
                        ++statistics_.ignoredRequests;
                        return;
                    }
                }
            }
        }
        if (t->autogenerateRowIDs) {
            rowId = t->nextRowId++;
        } else if (!hasRowId) {
            ++statistics_.ignoredRequests;
            return;
        }
        // A null from AddRow ends the request before any cell is written.
        row = table.AddRow(rowId);
        if (row == nullptr) {
            ++statistics_.ignoredRequests;
            return;
        }
        // The new row records its sender as owner, which ownership checks, disconnect removal and
        // pings later read.
        if (t->systemIdColumnIndex != Table::kNotFound) {
            char systemId[kSystemIdBytes];
            WriteSystemId(sender, systemId);
            row->cells[t->systemIdColumnIndex]->Set(systemId, kSystemIdBytes);
        }
        if (t->removeRowOnPingFailure) {
            const NetTime now = clock_();
            SetNumber(row, t->lastPingResponseColumnIndex, int32_t(now));
            // The row starts as freshly answered, with its first ping due kPingIntervalMs later.
            SetNumber(row, t->nextPingSendColumnIndex, int32_t(now + kPingIntervalMs));
        }
    }

    // Cells are written in request order, so a column named twice ends up with its last value.
    for (const DatabaseCellUpdate& update : updates) {
        const uint32_t column = table.ColumnIndex(update.columnName);
        // Unknown columns and the bookkeeping columns are skipped, so a request cannot change a
        // row's owner or ping times.
        if (column == Table::kNotFound || IsSystemColumn(*t, column)) continue;
        const Table::ColumnType type = table.GetColumnType(column);
        const Table::Cell& value = update.cellValue;
        // An empty value clears the cell whatever type the request named.
        if (value.isEmpty) {
            row->cells[column]->Clear();
        } else if (update.columnType != type) {
            continue;
        } else if (type == Table::NUMERIC) {
            table.UpdateCell(rowId, column, value.integer);
        } else if (type == Table::STRING) {
            table.UpdateCell(rowId, column, value.Text());
        } else {
            // Any other column type takes the value as raw bytes with their length.
            table.UpdateCell(rowId, column, value.ByteCount(), value.data);
        }
    }
}

void LightweightDatabaseServer::HandleRemove(NetPeerInterface* peer, BitStream& in, PlayerID sender) {
    DatabaseTable* t = ReadHeader(peer, in, sender, RequestKind::Remove);
    if (t == nullptr) return;
    if (!t->allowRemoteRemove) {
        ++statistics_.ignoredRequests;
        return;
    }
    uint32_t rowId = 0;
    if (!in.Read(rowId)) {
        ++statistics_.malformedRequests;
        return;
    }
    t->table.RemoveRow(rowId);
}

// ---- per-system bookkeeping -----------------------------------------------------------------------

void LightweightDatabaseServer::DropRowsOf(PlayerID system) {
    // Only tables with removeRowOnDisconnect lose rows here.
    for (uint32_t i = 0; i < tables_.Size(); ++i) {
        DatabaseTable& t = *tables_[i];
        if (!t.removeRowOnDisconnect) continue;
        std::vector<uint32_t> owned;
        // Ids are collected before any removal, so the page walk never runs over pages that a
        // removal changes.
        for (const Table::RowPage* page = t.table.GetListHead(); page != nullptr; page = page->next)
            for (int32_t r = 0; r < page->size; ++r)
                if (OwnedBy(t, page->data[r], system)) owned.push_back(page->keys[r]);
        for (uint32_t rowId : owned) t.table.RemoveRow(rowId);
    }
}

void LightweightDatabaseServer::NotePong(PlayerID system) {
    // Every row the system owns in every ping-tracked table gets the same response time.
    const NetTime now = clock_();
    for (uint32_t i = 0; i < tables_.Size(); ++i) {
        DatabaseTable& t = *tables_[i];
        if (!t.removeRowOnPingFailure) continue;
        for (const Table::RowPage* page = t.table.GetListHead(); page != nullptr; page = page->next)
            for (int32_t r = 0; r < page->size; ++r)
                if (OwnedBy(t, page->data[r], system))
                    SetNumber(page->data[r], t.lastPingResponseColumnIndex, int32_t(now));
    }
}

void LightweightDatabaseServer::PingPass(NetPeerInterface* peer, DatabaseTable& t, NetTime now) {
    // Runs at most once per check interval for each table.
    if (TimeBefore(now, t.nextRowPingCheck)) return;
    // The next pass falls 1000 to 1999 ms later, with the extra part drawn at random.
    t.nextRowPingCheck = now + 1000 + TwisterNext() % 1000;

    // Rows put in by hand carry no bookkeeping: they are left alone.
    Table& table = t.table;
    // An empty cell yields false, which keeps rows without bookkeeping out of both passes below.
    auto number = [](const Table::Row* row, uint32_t column, NetTime& out) {
        const Table::Cell& cell = *row->cells[column];
        if (cell.isEmpty) return false;
        out = NetTime(cell.integer);
        return true;
    };
    std::vector<uint32_t> silent;
    for (const Table::RowPage* page = table.GetListHead(); page != nullptr; page = page->next) {
        for (int32_t r = 0; r < page->size; ++r) {
            NetTime last = 0;
            // A row counts as silent when its last answer lies before now by more than
            // kDropAfterSilenceMs; with now at 100000 and last at 20000, the gap of 80000 exceeds
            // 75000 and the row goes.
            if (number(page->data[r], t.lastPingResponseColumnIndex, last) && TimeBefore(last, now) &&
                now - last > kDropAfterSilenceMs)
                silent.push_back(page->keys[r]);
        }
    }
    // Removal waits until the walk is over, as in DropRowsOf.
    for (uint32_t rowId : silent) table.RemoveRow(rowId);

    for (const Table::RowPage* page = table.GetListHead(); page != nullptr; page = page->next) {
        for (int32_t r = 0; r < page->size; ++r) {
            Table::Row* row = page->data[r];
            NetTime nextSend = 0;
            PlayerID system{};
            // Skips rows whose send time has not yet passed, or whose owner cell cannot be read.
            if (!number(row, t.nextPingSendColumnIndex, nextSend) || !TimeBefore(nextSend, now) ||
                !ReadSystemId(*row->cells[t.systemIdColumnIndex], system))
                continue;
            // A system that is still connected counts as answering without a ping; any other is
            // sent an unconnected ping, whose pong reaches NotePong.
            if (peer->GetIndexFromPlayerID(system) >= 0) {
                SetNumber(row, t.lastPingResponseColumnIndex, int32_t(now));
            } else {
                char address[PlayerID::kStringSize];
                peer->Ping(system.ToString(false, address, sizeof address), system.port, false);
            }
            // The next ping falls kPingIntervalMs plus up to 999 ms later.
            SetNumber(row, t.nextPingSendColumnIndex, int32_t(now + kPingIntervalMs + TwisterNext() % 1000));
        }
    }
}

}  // namespace velt
