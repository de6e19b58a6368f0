/*
 * Builds database requests and sends each one reliable and ordered on channel 0 at high priority
 * through the attached peer. Each request starts with a message id, the table name and an optional
 * password, then its own fields. Every request checks CanSend and validates each record's type
 * (and operation) before writing anything, so a refused request sends nothing and returns false.
 * Lists are cut to kMaxListEntries so their counts fit the single byte written before them.
 */
#include "net/ext/LightweightDatabaseClient.h"

#include <algorithm>

#include "net/compression/StringCompressor.h"

namespace velt {

using DataStructures::Table;

namespace {

// 255 is the largest count the one-byte list length carries.
constexpr uint32_t kMaxListEntries = 255;

// Compares the raw value, so any value past the known types is refused.
bool KnownType(Table::ColumnType type) { return uint8_t(type) < Table::kColumnTypeCount; }

}  // namespace

void LightweightDatabaseClient::Detached(NetPeerInterface* peer) {
    // Clears the pointer only when the detaching peer is the one attached.
    if (peer_ == peer) peer_ = nullptr;
}

bool LightweightDatabaseClient::CanSend(const char* tableName) const {
    // An empty name counts as no name.
    return peer_ != nullptr && tableName != nullptr && tableName[0] != '\0';
}

void LightweightDatabaseClient::WriteHeader(BitStream* out, uint8_t messageId, const char* tableName,
                                            const char* password) const {
    out->Write(messageId);
    StringCompressor::Instance()->EncodeString(tableName, kDatabaseTextChars, *out);
    // Null and empty passwords both write false; the receiver reads a password only after true.
    const bool hasPassword = password != nullptr && password[0] != '\0';
    out->Write(hasPassword);
    if (hasPassword) StringCompressor::Instance()->EncodeString(password, kDatabaseTextChars, *out);
}

bool LightweightDatabaseClient::Send(const BitStream& message, PlayerID target, bool broadcast) const {
    // One ordered channel keeps this client's requests in the order they were made.
    return peer_->Send(&message, HIGH_PRIORITY_LEVEL, RELIABILITY_RELIABLE_ORDERED, 0, target, broadcast);
}

bool LightweightDatabaseClient::QueryTable(const char* tableName, const char* queryPassword,
                                           const uint32_t* columnIndices, uint32_t numColumnIndices,
                                           const DatabaseFilter* filters, uint32_t numFilters,
                                           const uint32_t* rowIds, uint32_t numRowIDs, PlayerID target,
                                           bool broadcast) {
    if (!CanSend(tableName)) return false;
    // A null array counts as empty whatever its count says; 300 entries send their first 255.
    const uint32_t columns = columnIndices != nullptr ? std::min(numColumnIndices, kMaxListEntries) : 0;
    const uint32_t filterCount = filters != nullptr ? std::min(numFilters, kMaxListEntries) : 0;
    const uint32_t rows = rowIds != nullptr ? std::min(numRowIDs, kMaxListEntries) : 0;
    // Every filter is checked before anything is built, so one bad filter sends nothing.
    for (uint32_t i = 0; i < filterCount; ++i)
        if (!KnownType(filters[i].columnType) ||
            uint8_t(filters[i].operation) >= Table::kFilterQueryTypeCount)
            return false;

    BitStream out;
    WriteHeader(&out, ID_DB_QUERY_REQUEST, tableName, queryPassword);
    out.Write(uint8_t(columns));
    for (uint32_t i = 0; i < columns; ++i) out.Write(columnIndices[i]);
    out.Write(uint8_t(filterCount));
    for (uint32_t i = 0; i < filterCount; ++i) filters[i].Serialize(&out);
    out.Write(uint8_t(rows));
    for (uint32_t i = 0; i < rows; ++i) out.Write(rowIds[i]);
    return Send(out, target, broadcast);
}

bool LightweightDatabaseClient::UpdateRow(const char* tableName, const char* updatePassword,
                                          uint8_t updateMode, bool hasRowId, uint32_t rowId,
                                          const DatabaseCellUpdate* cellUpdates, uint32_t numCellUpdates,
                                          PlayerID target, bool broadcast) {
    // An update with no cell updates is refused.
    if (!CanSend(tableName) || cellUpdates == nullptr || numCellUpdates == 0) return false;
    const uint32_t count = std::min(numCellUpdates, kMaxListEntries);
    for (uint32_t i = 0; i < count; ++i)
        if (!KnownType(cellUpdates[i].columnType)) return false;

    BitStream out;
    WriteHeader(&out, ID_DB_UPDATE_ROW, tableName, updatePassword);
    // The mode goes out as given; the row id follows only when hasRowId.
    out.Write(updateMode);
    out.Write(hasRowId);
    if (hasRowId) out.Write(rowId);
    out.Write(uint8_t(count));
    for (uint32_t i = 0; i < count; ++i) cellUpdates[i].Serialize(&out);
    return Send(out, target, broadcast);
}

bool LightweightDatabaseClient::RemoveRow(const char* tableName, const char* removePassword, uint32_t rowId,
                                          PlayerID target, bool broadcast) {
    if (!CanSend(tableName)) return false;
    BitStream out;
    WriteHeader(&out, ID_DB_REMOVE_ROW, tableName, removePassword);
    out.Write(rowId);
    return Send(out, target, broadcast);
}

}  // namespace velt
