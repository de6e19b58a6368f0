// Hostile arguments for every native that takes an address, a size or a count: each refuses
// with its own failure and writes nothing. Also every native called with too few arguments, and
// with a size cell that claims more arguments than the stack holds.

#include "tests/vm/lib_fixture.h"

#include <functional>

namespace velt::libtest {
namespace {

// Each test gets a new fixture, so every test loads its own "lib_all" script and attaches the five
// libraries to it afresh.
class Hostile : public ::testing::Test {
protected:
    void SetUp() override { AttachFiveLibraries(s); }
    // Clears what the core and time libraries keep beyond the script; AttachFiveLibraries notes
    // that the other three have nothing to clear.
    void TearDown() override { DetachFiveLibraries(s); }
    // Every byte below the heap top: the data and all that the tests allotted.
    std::vector<cell> snapshot() {
        // heap is a byte count, so heap / 4 cells cover everything from address 0 to the heap top;
        // a zero heap gives an empty vector and skips the read.
        return s.vm.heap > 0 ? s.read(0, static_cast<size_t>(s.vm.heap / 4)) : std::vector<cell>{};
    }
    Script s{"lib_all"};
};

TEST_F(Hostile, BadAddressesAndSizesWriteNothing) {
    // A temporary file whose handle the rows below pass to the file natives; a zero handle would
    // make every file row meaningless.
    const cell file = s.call("ftemp", {}).value;
    ASSERT_NE(file, 0);
    // Writes five bytes, which the checks after the loop expect flength and fread to find
    // unchanged.
    ASSERT_GE(s.call("fwrite", {file, s.packed("line\n")}).value, 0);
    // Rewinds to the start so that the final fread can return all five bytes.
    ASSERT_EQ(s.call("fseek", {file, 0, 0}).value, 0);
    // Stores a long value under the same 9, empty name, 9 pattern that the getproperty row below
    // reads back into a buffer too small for it.
    ASSERT_EQ(s.call("setproperty", {9, s.unpacked(""), 9, s.unpacked("a long property name")}).value, 0);

    // Arguments are built by `args` with every buffer it needs allotted first; `edge()` then
    // allots the four cells "abc" right below the heap top, so a range of more cells runs into
    // the free space between heap and stack.
    struct Row {
        const char* native;
        // The builder gets the script and `edge`; whatever it allots before calling `edge()` lies
        // below the edge string.
        std::function<std::vector<cell>(Script&, const std::function<cell()>&)> args;
        Outcome want;
    };
    // NEG lies below address 0, and HUGE lies past any memory the script can have.
    const cell NEG = -4, HUGE = INT32_MAX - 2;
    // GAP is the first byte of the free space above the heap, so the rows read it only after
    // allotting their other buffers; an allotment made afterwards would move the heap top above
    // it.
    auto GAP = [](Script& sc) { return sc.vm.heap; };  // take it after the row's last allotment
    // The stack's top end, which is outside the script's valid memory.
    auto TOP = [](Script& sc) { return sc.vm.stack_top; };
    const std::string longText = "abcdefghijklmnopqrstu";
    const Outcome fails{VM_ERR_NATIVE, 0}, zero{VM_ERR_NONE, 0};
    const Row rows[] = {
        {"memcpy",
         [](Script& sc, auto edge) {
             cell src = sc.alloc(std::vector<cell>(8, 7));
             // Twenty bytes are five cells, one more than the four that `edge()` gives, so the
             // copy would write the first cell of the gap.
             return std::vector<cell>{edge(), src, 0, 20, 100};
         },
         zero},
        {"memcpy",
         [](Script& sc, auto edge) {
             cell dst = sc.alloc(std::vector<cell>(8, 7));
             // The same overrun on the source side: five cells are read from a four-cell block.
             return std::vector<cell>{dst, edge(), 0, 20, 100};
         },
         zero},
        {"memcpy",
         [](Script& sc, auto edge) {
             cell src = sc.alloc({1});
             // An index of 14 plus 4 bytes ends at byte 18, past the 16 bytes of the edge block.
             return std::vector<cell>{edge(), src, 14, 4, 100};
         },
         zero},
        {"memcpy",
         [&](Script& sc, auto) {
             return std::vector<cell>{NEG, sc.alloc({1}), 0, 4, 1};
         },
         zero},
        {"memcpy",
         [&](Script& sc, auto) {
             return std::vector<cell>{TOP(sc), sc.alloc({1}), 0, 4, 1};
         },
         zero},
        {"memcpy",
         [&](Script& sc, auto) {
             return std::vector<cell>{sc.alloc({1}), HUGE, 0, 4, 1};
         },
         zero},
        {"strcat",
         [](Script& sc, auto edge) {
             cell src = sc.unpacked("defgh");
             // "abc" plus "defgh" needs nine cells with the terminator, but only four lie below
             // the heap top.
             return std::vector<cell>{edge(), src, 100};
         },
         fails},
        {"strcat",
         [&](Script& sc, auto) {
             cell src = sc.unpacked("x");
             // The source is allotted before GAP is read, so the destination is the true heap top.
             return std::vector<cell>{GAP(sc), src, 10};
         },
         fails},
        {"strcat",
         [&](Script& sc, auto) {
             return std::vector<cell>{sc.alloc({0, 0}), NEG, 10};
         },
         fails},
        {"strcmp",
         [&](Script& sc, auto) {
             cell b = sc.unpacked("x");
             return std::vector<cell>{GAP(sc), b, 0, 10};
         },
         fails},
        {"strcmp",
         [&](Script& sc, auto) {
             return std::vector<cell>{sc.unpacked("x"), NEG, 0, 10};
         },
         fails},
        {"strdel",
         [&](Script& sc, auto) {
             return std::vector<cell>{GAP(sc), 0, 1};
         },
         fails},
        {"strfind",
         [&](Script& sc, auto) {
             return std::vector<cell>{TOP(sc), sc.unpacked("x"), 0, 0};
         },
         fails},
        {"strins",
         [](Script& sc, auto edge) {
             cell sub = sc.unpacked("XY");
             // Inserting two characters into "abc" needs six cells, two more than the edge block
             // holds.
             return std::vector<cell>{edge(), sub, 0, 100};
         },
         fails},
        {"strins",
         [](Script& sc, auto edge) {
             cell sub = sc.unpacked("XY");
             // A position of -1 is refused even though the destination is otherwise valid.
             return std::vector<cell>{edge(), sub, -1, 100};
         },
         fails},
        {"strins",
         [&](Script& sc, auto) {
             return std::vector<cell>{NEG, sc.unpacked("XY"), 0, 100};
         },
         fails},
        {"strlen", [&](Script& sc, auto) { return std::vector<cell>{GAP(sc)}; }, zero},
        {"strlen", [&](Script&, auto) { return std::vector<cell>{NEG}; }, zero},
        {"strlen", [&](Script& sc, auto) { return std::vector<cell>{TOP(sc)}; }, zero},
        {"ispacked", [&](Script& sc, auto) { return std::vector<cell>{GAP(sc)}; }, zero},
        {"strmid",
         [&](Script& sc, auto edge) {
             cell src = sc.unpacked(longText);
             // Copying the 21-character text unpacked needs 22 cells into the four-cell block.
             return std::vector<cell>{edge(), src, 0, 100, 100};
         },
         fails},
        {"strmid",
         [&](Script& sc, auto) {
             return std::vector<cell>{NEG, sc.unpacked("x"), 0, 1, 10};
         },
         fails},
        {"strpack",
         [&](Script& sc, auto edge) {
             cell src = sc.unpacked(longText);
             // Packing 21 characters takes six cells, more than the four that are left.
             return std::vector<cell>{edge(), src, 100};
         },
         fails},
        {"strunpack",
         [&](Script& sc, auto edge) {
             // Unpacking the 21 packed characters needs 22 cells.
             cell src = sc.packed(longText);
             return std::vector<cell>{edge(), src, 100};
         },
         fails},
        {"strval", [&](Script& sc, auto) { return std::vector<cell>{GAP(sc)}; }, fails},
        {"valstr",
         [](Script&, auto edge) {
             // edge() + 12 is the last cell below the heap top, too small for the text of 12345.
             return std::vector<cell>{edge() + 12, 12345, 0};
         },
         fails},
        {"valstr",
         [&](Script& sc, auto) {
             return std::vector<cell>{TOP(sc), 1, 1};
         },
         fails},
        {"uudecode",
         [](Script& sc, auto edge) {
             cell line = sc.packed("&86)C9&5F\n");
             // The decoded bytes need two cells, but only one is left at edge() + 12.
             return std::vector<cell>{edge() + 12, line, 100};
         },
         fails},
        {"uuencode",
         [](Script& sc, auto edge) {
             cell src = sc.alloc(std::vector<cell>(8, 7));
             // The encoded line of 30 bytes is far longer than the four cells below the heap top.
             return std::vector<cell>{edge(), src, 30, 100};
         },
         fails},
        {"uuencode",
         [](Script& sc, auto edge) {
             cell dst = sc.alloc(std::vector<cell>(16, 7));
             // edge() + 8 leaves eight bytes of source before the heap top, but 30 are asked for.
             return std::vector<cell>{dst, edge() + 8, 30, 100};
         },
         fails},
        {"uuencode",
         [](Script& sc, auto) {
             // A count below zero is out of the 0-63 range; the native then gives 0 without
             // failing.
             return std::vector<cell>{sc.alloc({7}), sc.alloc({7}), -1, 0};
         },
         zero},
        {"getproperty",
         [](Script& sc, auto edge) {
             cell name = sc.unpacked("");
             // The long value cannot fit the one cell left, and this native reports
             // VM_ERR_MEMACCESS rather than VM_ERR_NATIVE.
             return std::vector<cell>{9, name, 9, edge() + 12};
         },
         {VM_ERR_MEMACCESS, 0}},
        {"setproperty",
         [&](Script& sc, auto) {
             cell str = sc.unpacked("");
             return std::vector<cell>{9, GAP(sc), 1, str};
         },
         zero},
        {"funcidx", [&](Script& sc, auto) { return std::vector<cell>{GAP(sc)}; }, fails},
        {"floatstr", [&](Script& sc, auto) { return std::vector<cell>{GAP(sc)}; }, zero},
        {"fread",
         [file](Script&, auto edge) {
             // Size 100 into the four-cell edge block; the next row repeats this with the last
             // argument at 1 instead of 0.
             return std::vector<cell>{file, edge(), 100, 0};
         },
         fails},
        {"fread",
         [file](Script&, auto edge) {
             return std::vector<cell>{file, edge(), 100, 1};
         },
         fails},
        {"fread",
         [&](Script&, auto) {
             return std::vector<cell>{file, NEG, 1, 1};
         },
         fails},
        {"fblockread",
         [file](Script&, auto edge) {
             return std::vector<cell>{file, edge(), 5};
         },
         zero},
        {"fblockread",
         [file](Script&, auto edge) {
             // 0x40000001 cells are 0x100000004 bytes, which wrap to 4 in 32 bits; the row expects
             // a zero result and nothing written all the same.
             return std::vector<cell>{file, edge(), 0x40000001};
         },
         zero},
        {"fblockwrite",
         [file](Script&, auto edge) {
             return std::vector<cell>{file, edge(), 5};
         },
         zero},
        {"fblockwrite",
         [file](Script&, auto edge) {
             // A cell count of INT32_MAX, whose byte size does not fit 32 bits.
             return std::vector<cell>{file, edge(), INT32_MAX};
         },
         zero},
        {"fwrite",
         [&](Script& sc, auto) {
             return std::vector<cell>{file, GAP(sc)};
         },
         zero},
        {"fopen",
         [&](Script& sc, auto) {
             return std::vector<cell>{GAP(sc), 1};
         },
         zero},
        {"fexist", [&](Script&, auto) { return std::vector<cell>{NEG}; }, zero},
        {"fremove", [&](Script& sc, auto) { return std::vector<cell>{TOP(sc)}; }, zero},
    };
    int row = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.native) + " row " + std::to_string(row++));
        // A value of -1 means that the row never called `edge()`, so the heap-top check is
        // skipped.
        cell edgeAddr = -1;
        // "abc" unpacked is four cells (16 bytes), and its address is recorded for the check
        // below.
        const std::function<cell()> edge = [&] { return edgeAddr = s.unpacked("abc"); };
        const std::vector<cell> args = r.args(s, edge);
        if (edgeAddr >= 0) {
            // Holds only if `edge()` was the row's last allotment, which is what places the
            // overrun in the gap.
            ASSERT_EQ(edgeAddr + 16, s.vm.heap);
        }
        // Taken after the arguments are built, so the row's own buffers count as memory that must
        // stay unchanged.
        const std::vector<cell> before = snapshot();
        const Outcome got = s.call(r.native, args);
        EXPECT_EQ(got.err, r.want.err);
        // run gives 0 as the value on any error, so the value is compared only on success.
        if (got.err == VM_ERR_NONE) {
            EXPECT_EQ(got.value, r.want.value);
        }
        EXPECT_EQ(snapshot(), before);
    }
    // The file was neither read nor written.
    EXPECT_EQ(s.call("flength", {file}).value, 5);
    const cell line = s.alloc(std::vector<cell>(8, 0));
    // Reading back all five bytes shows that the file position stayed at the start through every
    // row.
    EXPECT_EQ(s.call("fread", {file, line, 8, 1}).value, 5);
    EXPECT_EQ(s.call("fclose", {file}).value, 1);
}

TEST_F(Hostile, TooFewArgumentsFailCleanly) {
    int count = 0;
    ASSERT_EQ(vm_NumNatives(&s.vm, &count), VM_ERR_NONE);
    // Guards against a partial library set, which would let the loop below check only a few
    // natives.
    ASSERT_GT(count, 60);
    for (int i = 0; i < count; ++i) {
        char name[64] = {};
        ASSERT_EQ(vm_GetNative(&s.vm, i, name), VM_ERR_NONE);
        SCOPED_TRACE(name);
        const std::vector<cell> before = snapshot();
        // Without arguments a native may fail with VM_ERR_NATIVE or return normally, but it must
        // not give any other error or write memory.
        const Outcome none = s.call(name, {});
        EXPECT_TRUE(none.err == VM_ERR_NONE || none.err == VM_ERR_NATIVE) << none;

        // Called straight through the dispatcher with the cells on top of the script's stack and a
        // size cell claiming 1000 arguments: nothing lies behind it but the end of the block.
        const cell stack = s.vm.stack, patchOp = s.vm.direct_native_op;
        const int32_t pushed = s.vm.pushed_args;
        s.vm.direct_native_op = 0;  // no code to patch: this call is not from a SYSREQ
        // The size cell counts bytes: 4000 is 1000 cells of arguments, far beyond what the stack
        // holds.
        ASSERT_EQ(vm_PushCell(&s.vm, 4000), VM_ERR_NONE);
        cell* params = nullptr;
        // params points at the size cell just pushed, so the claimed arguments would lie above the
        // end of the stack.
        ASSERT_EQ(vm_GetAddr(&s.vm, s.vm.stack, &params), VM_ERR_NONE);
        cell result = 0;
        const int err = vm_Callback(&s.vm, i, &result, params);
        EXPECT_TRUE(err == VM_ERR_NONE || err == VM_ERR_NATIVE) << err;
        // Dropping the pushed cell and restoring the saved fields leaves the VM as the next
        // native's call expects it.
        s.vm.stack = stack, s.vm.pushed_args = pushed, s.vm.direct_native_op = patchOp;

        for (cell handle : {none.value, result}) {
            // Closes any file that ftemp opened in either call, so a handle does not outlive its
            // row.
            if (std::string(name) == "ftemp" && handle > 0) s.call("fclose", {handle});
        }
        // The heap below its top must be the same after both calls.
        EXPECT_EQ(snapshot(), before);
    }
}

}  // namespace
}  // namespace velt::libtest
