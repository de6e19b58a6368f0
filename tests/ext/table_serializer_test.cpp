// Tables through bit streams: what goes in comes out, every cut-off message fails cleanly, and
// the limits hold against inflated counts.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "net/compression/StringCompressor.h"
#include "net/ext/TableSerializer.h"

namespace velt {
namespace {

using DataStructures::Table;

// A table with every type, empty cells, the empty text, a zero-length binary value and ids
// out of order.
void FillSample(Table& table) {
    // The columns are numeric, text and binary in that order, so cells[0], cells[1] and cells[2]
    // below follow that order.
    table.AddColumn("number", Table::NUMERIC);
    table.AddColumn("text", Table::STRING);
    table.AddColumn("bytes", Table::BINARY);
    // Row ids are added as 9, 2 and then 5; the round trip reads them back sorted.
    Table::Row* r9 = table.AddRow(9);
    r9->cells[0]->Set(-12345);
    r9->cells[1]->Set("nine");
    r9->cells[2]->Set("\x00\x01\xff", 3);
    Table::Row* r2 = table.AddRow(2);
    r2->cells[1]->Set("");
    // A binary value of length zero is set, which is not the same as leaving the cell empty.
    r2->cells[2]->Set(nullptr, 0);
    Table::Row* r5 = table.AddRow(5);
    // Row 5 has a number only, so its text and bytes cells stay empty.
    r5->cells[0]->Set(7);
}

std::vector<uint32_t> IdsOf(const Table& table) {
    std::vector<uint32_t> ids;
    // Walks the row pages from the list head and collects the keys of each page in order.
    for (const Table::RowPage* page = table.GetListHead(); page != nullptr; page = page->next)
        for (int32_t i = 0; i < page->size; ++i) ids.push_back(page->keys[i]);
    return ids;
}

TEST(TableSerializer, RoundTripKeepsColumnsIdsAndValues) {
    Table original, copy;
    FillSample(original);
    BitStream bits;
    TableSerializer::SerializeTable(&original, &bits);
    // The copy already has a column before reading, and after reading it has exactly the three
    // columns that were sent.
    copy.AddColumn("stale", Table::NUMERIC);
    ASSERT_TRUE(
        TableSerializer::DeserializeTable(bits.GetData(), uint32_t(bits.GetNumberOfBytesUsed()), &copy));

    ASSERT_EQ(copy.GetColumnCount(), 3u);
    EXPECT_STREQ(copy.ColumnName(1), "text");
    EXPECT_EQ(copy.GetColumnType(2), Table::BINARY);
    EXPECT_EQ(IdsOf(copy), (std::vector<uint32_t>{2, 5, 9}));
    const Table::Row* r9 = copy.GetRowByID(9);
    EXPECT_EQ(r9->cells[0]->integer, -12345);
    EXPECT_STREQ(r9->cells[1]->data, "nine");
    // A binary cell keeps its length in integer: 3 for the three bytes written into row 9.
    ASSERT_EQ(r9->cells[2]->integer, 3);
    EXPECT_EQ(std::string(r9->cells[2]->data, 3), std::string("\x00\x01\xff", 3));
    const Table::Row* r2 = copy.GetRowByID(2);
    EXPECT_TRUE(r2->cells[0]->isEmpty);
    EXPECT_FALSE(r2->cells[1]->isEmpty) << "the empty text is a value";
    // The empty text comes back as a non-empty cell with a null data pointer.
    EXPECT_EQ(r2->cells[1]->data, nullptr);
    EXPECT_FALSE(r2->cells[2]->isEmpty);
    EXPECT_EQ(r2->cells[2]->integer, 0);
    EXPECT_TRUE(copy.GetRowByID(5)->cells[2]->isEmpty);

    BitStream again;
    TableSerializer::SerializeTable(&copy, &again);
    // Writing the copy again gives the same bits, so reading and writing give back the same
    // encoding.
    ASSERT_EQ(again.GetNumberOfBitsUsed(), bits.GetNumberOfBitsUsed());
    EXPECT_EQ(std::memcmp(again.GetData(), bits.GetData(), size_t(bits.GetNumberOfBytesUsed())), 0);
}

TEST(TableSerializer, EmptyCellCostsOneBitInEveryType) {
    for (Table::ColumnType type : {Table::NUMERIC, Table::STRING, Table::BINARY}) {
        Table::Cell empty, read;
        // read is given a value first, so the isEmpty check below shows that reading an empty cell
        // clears it.
        read.Set(1);
        BitStream bits;
        TableSerializer::SerializeCell(&bits, &empty, type);
        EXPECT_EQ(bits.GetNumberOfBitsUsed(), 1);
        EXPECT_TRUE(TableSerializer::DeserializeCell(&bits, &read, type));
        EXPECT_TRUE(read.isEmpty);
    }
}

TEST(TableSerializer, EveryTruncationFailsCleanly) {
    Table original;
    FillSample(original);
    BitStream bits;
    TableSerializer::SerializeTable(&original, &bits);
    const int32_t total = bits.GetNumberOfBitsUsed();
    for (int32_t cut = 0; cut < total; ++cut) {
        BitStream in(bits.GetData(), uint32_t(bits.GetNumberOfBytesUsed()), false);
        // Moving the write cursor leaves only the first cut bits readable, so each run sees a
        // message that ends early.
        in.SetWriteCursor(cut);
        Table table;
        EXPECT_FALSE(TableSerializer::DeserializeTable(&in, &table)) << "cut at bit " << cut;
        // Even a failed read never holds more than the three rows of the sample.
        EXPECT_LE(table.GetRowCount(), 3u);
    }
    // Byte-wise, through the entry point that takes the received bytes.
    for (int32_t length = 0; length < bits.GetNumberOfBytesUsed(); ++length) {
        Table table;
        EXPECT_FALSE(TableSerializer::DeserializeTable(bits.GetData(), uint32_t(length), &table));
    }
}

// Header of a table message: column count, then (name, type) per column, then the row count.
void Header(BitStream& bits, uint32_t columns, uint32_t rows, uint8_t type = Table::NUMERIC,
            const char* name = "c") {
    // The counts are written as uint32_t, so the reader takes them as 32 bits each.
    bits.Write(columns);
    for (uint32_t i = 0; i < columns; ++i) {
        // Each column name is written through the string compressor with 32 as its limit.
        StringCompressor::Instance()->EncodeString(name, 32, bits);
        bits.Write(type);
    }
    bits.Write(rows);
}

bool Reads(BitStream& bits) {
    Table table;
    // The reader gets its own stream over the written bytes, starting at the first bit.
    BitStream in(bits.GetData(), uint32_t(bits.GetNumberOfBytesUsed()), false);
    return TableSerializer::DeserializeTable(&in, &table);
}

TEST(TableSerializer, CountsAndTypesOutsideTheLimitsAreRefused) {
    BitStream manyColumns;
    Header(manyColumns, 10000, 0);
    // Exactly 10000 columns is accepted and 10001 is refused.
    EXPECT_TRUE(Reads(manyColumns));
    BitStream tooManyColumns;
    Header(tooManyColumns, 10001, 0);
    EXPECT_FALSE(Reads(tooManyColumns));

    BitStream manyRows;
    Header(manyRows, 0, 100000);
    for (uint32_t id = 0; id < 100000; ++id) manyRows.Write(id);
    // Exactly 100000 rows is accepted and 100001 is refused, each row here being just its id.
    EXPECT_TRUE(Reads(manyRows));
    BitStream tooManyRows;
    Header(tooManyRows, 0, 100001);
    for (uint32_t id = 0; id < 100001; ++id) tooManyRows.Write(id);
    EXPECT_FALSE(Reads(tooManyRows));

    // Empty cells cost a bit each: a table of mostly nothing is bounded by its cell count, not
    // by the length of the message.
    BitStream tooManyCells;
    // This gives 2000 × 1000 = 2,000,000 cells, while the message is only about 1000 × (32 + 2000)
    // bits, about 254 KB.
    Header(tooManyCells, 2000, 1000);
    for (uint32_t id = 0; id < 1000; ++id) {
        tooManyCells.Write(id);
        // true marks a cell as empty, the one bit that an empty cell costs.
        for (int c = 0; c < 2000; ++c) tooManyCells.Write(true);
    }
    EXPECT_FALSE(Reads(tooManyCells));

    BitStream unknownType;
    // A type byte of 3 is refused.
    Header(unknownType, 1, 0, 3);
    EXPECT_FALSE(Reads(unknownType));
    BitStream nameless;
    // A column whose name is the empty text is refused.
    Header(nameless, 1, 0, Table::NUMERIC, "");
    EXPECT_FALSE(Reads(nameless));

    BitStream duplicateRow;
    Header(duplicateRow, 1, 2);
    for (int i = 0; i < 2; ++i) {
        // Both rows use id 4, and the repeated id fails the whole read.
        duplicateRow.Write(uint32_t(4));
        duplicateRow.Write(true);
    }
    EXPECT_FALSE(Reads(duplicateRow));
}

TEST(TableSerializer, BinaryCountLimit) {
    for (uint32_t count : {10000000u, 10000001u, 0xFFFFFFFFu}) {
        BitStream bits;
        // false marks the cell as not empty, so the 32-bit byte count comes next.
        bits.Write(false);
        bits.Write(count);
        // The bytes start at a byte boundary after the count.
        bits.AlignWriteToByte();
        // For the largest count only 16 bytes are written, so that case is refused on the count
        // alone and not because bytes run out.
        std::vector<uint8_t> payload(count <= 10000001u ? count : 16, 0xAB);
        bits.WriteBytes(payload.data(), int32_t(payload.size()));
        Table::Cell cell;
        EXPECT_EQ(TableSerializer::DeserializeCell(&bits, &cell, Table::BINARY), count == 10000000u) << count;
        // After a refused read the cell is left empty.
        EXPECT_EQ(cell.isEmpty, count != 10000000u);
    }
    BitStream shortBytes;
    shortBytes.Write(false);
    shortBytes.Write(uint32_t(5));
    // The message claims 5 bytes but carries only 4.
    shortBytes.WriteBytes("abcd", 4);
    Table::Cell cell;
    EXPECT_FALSE(TableSerializer::DeserializeCell(&shortBytes, &cell, Table::BINARY));
    // Column type 7 is refused.
    EXPECT_FALSE(TableSerializer::DeserializeCell(&shortBytes, &cell, Table::ColumnType(7)));
}

TEST(TableSerializer, RandomBytesNeverBreakTheReader) {
    // A fixed seed gives the same 3000 mutated messages on every run.
    std::mt19937 random(11);
    Table sample;
    FillSample(sample);
    BitStream valid;
    TableSerializer::SerializeTable(&sample, &valid);
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bytes(valid.GetData(), valid.GetData() + valid.GetNumberOfBytesUsed());
        // Each round XORs 1 to 4 random bytes of an untouched copy of the valid message.
        for (int flips = 1 + int(random() % 4); flips > 0; --flips)
            bytes[random() % bytes.size()] ^= uint8_t(random());
        Table table;
        (void)TableSerializer::DeserializeTable(bytes.data(), uint32_t(bytes.size()), &table);
        // For example, a 40-byte message allows at most 40 × 8 / 32 = 10 rows.
        EXPECT_LE(table.GetRowCount(), bytes.size() * 8 / 32) << "every row costs at least its id";
    }
}

}  // namespace
}  // namespace velt
