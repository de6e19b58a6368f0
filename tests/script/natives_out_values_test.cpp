// The one rule of the natives' out values: a call writes all of its references and text arrays, or
// none. Each row is a call that succeeds with every out argument inside the script; then, one out
// argument at a time, that argument points outside the script: the call answers 0 and leaves every
// other out argument as it was.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "server/game/Player.h"
#include "server/world/VehiclePool.h"
#include "tests/script/natives_server_fixture.h"

namespace velt::scripttest {
namespace {

constexpr uint16_t kPlayer = 3;
constexpr cell kOutside = 0x7FFFFFF0;
constexpr cell kUntouched = 0x5A5A5A5A;
constexpr cell kTextCells = 64;

class OutValueNatives : public NativesServerTest {
protected:
    void SetUp() override {
        NativesServerTest::SetUp();
        JoinZedAliceBob(kPlayer);
        game_->GetPlayerPool()->GetAt(kPlayer)->SetState(PLAYER_STATE_ONFOOT);
        vehicle = game_->GetVehiclePool()->New(411, {1.0f, 2.0f, 3.0f}, 90.0f, 1, 1, -1);
        ASSERT_NE(vehicle, kNoVehicle);
    }

    NativeScript script{"natives_out_values", ScriptKind::GameMode, -1, nullptr};
    cell vehicle = 0;
};

struct OutRow {
    const char* native;
    std::vector<cell> in;  // the arguments before the out ones
    int refs;              // out cells: one cell each
    int texts = 0;         // then out arrays, each followed by its size
};

TEST_F(OutValueNatives, AnOutArgumentOutsideTheScriptWritesNothing) {
    const cell v = vehicle;
    const OutRow rows[] = {
        {"GetPlayerPos", {kPlayer}, 3},
        {"GetPlayerHealth", {kPlayer}, 1},
        {"GetPlayerKeys", {kPlayer}, 3},
        {"GetPlayerVelocity", {kPlayer}, 3},
        {"GetPlayerLastShotVectors", {kPlayer}, 6},
        {"GetPlayerTime", {kPlayer}, 2},
        {"GetPlayerWeaponData", {kPlayer, 0}, 2},
        {"GetPlayerCameraPos", {kPlayer}, 3},
        {"GetVehiclePos", {v}, 3},
        {"GetVehicleZAngle", {v}, 1},
        {"GetVehicleRotationQuat", {v}, 4},
        {"GetVehicleVelocity", {v}, 3},
        {"GetVehicleParamsEx", {v}, 7},
        {"GetVehicleParamsCarDoors", {v}, 4},
        {"GetVehicleDamageStatus", {v}, 4},
        {"GetVehicleModelInfo", {400, 1}, 3},
        {"GetAnimationName", {1}, 0, 2},
        {"GetPlayerNetworkStats", {999}, 0, 1},  // an id without a connection: two text lines
    };
    ScriptMemory& m = script.mem;
    for (const OutRow& row : rows) {
        SCOPED_TRACE(row.native);
        const int outs = row.refs + row.texts;
        std::vector<cell> out;
        for (int i = 0; i < row.refs; ++i) out.push_back(m.Value(kUntouched));
        for (int i = 0; i < row.texts; ++i) out.push_back(m.Alloc(std::vector<cell>(kTextCells, kUntouched)));
        const auto call = [&](int outside) {
            std::vector<cell> args = row.in;
            for (int i = 0; i < outs; ++i) {
                args.push_back(i == outside ? kOutside : out[static_cast<size_t>(i)]);
                if (i >= row.refs) args.push_back(kTextCells);
            }
            return script.Call(row.native, args);
        };
        const auto untouched = [&](int outside) {
            for (int i = 0; i < outs; ++i) {
                if (i == outside) continue;
                EXPECT_EQ(m.Read(out[static_cast<size_t>(i)], 1)[0], kUntouched) << i;
            }
        };
        for (int outside = 0; outside < outs; ++outside) {
            EXPECT_EQ(call(outside), (Outcome{0, 0})) << outside;
            untouched(outside);
        }
        EXPECT_EQ(call(-1), (Outcome{0, 1}));
    }
}

}  // namespace
}  // namespace velt::scripttest
