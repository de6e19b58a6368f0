// The vehicle natives called from a real script on a game server whose fake transport records
// every RPC: one table row per native with its main path and its payload, then the same call with
// ids that name no vehicle (or no player), which must give the failure value and send nothing.
// Then what the rows cannot show: the creating natives and their train rule, the component and
// model tables.

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "server/shared/GameRpc.h"
#include "tests/script/natives_rows.h"
#include "tests/script/natives_server_fixture.h"

namespace velt::scripttest {
namespace {

// Vehicle 3 and player 3 are the ones the rows act on (so one id sweep serves the natives taking a
// vehicle and those taking a player); players 3 and 7 have vehicle 3 streamed in, player 0 not.
constexpr uint16_t kId = 3;
// The setup loop creates models 400 to 403 and the vehicles take ids 1 to 4, so vehicle 3 is model
// 402; GetVehicleModel checks this, and DestroyVehicle's row rebuilds the vehicle with it.
constexpr int32_t kModel = 402;
// The sync matrix in the first test replaces this angle, which is why GetVehicleZAngle reads 90
// there, not 45.
constexpr float kSpawnAngle = 45.0f;

class VehicleNatives : public NativesServerTest {
protected:
    void SetUp() override {
        NativesServerTest::SetUp();
        JoinZedAliceBob(kId);
        // Four vehicles at the same spot, so ids 1 to 4 exist and vehicle 2 can serve as the
        // trailer.
        for (int i = 0; i < 4; ++i) vehicles()->New(400 + i, {10.0f, 20.0f, 3.0f}, kSpawnAngle, 1, 2, -1);
        // Only players 3 and 7 stream vehicle 3 in. Player 0 stays out, so an RPC that reaches
        // every player instead of every streamer shows up as an extra entry.
        StreamIn();
        // Drops the join, create and stream-in traffic so that each test starts with no recorded
        // sends.
        net_->sent.clear();
    }

    VehiclePool* vehicles() { return game_->GetVehiclePool(); }
    Vehicle* vehicle() { return vehicles()->Get(kId); }
    // Also run from row steps after a native has streamed the vehicle out, so the next swept id
    // finds it streamed in again.
    void StreamIn() {
        for (uint16_t p : {kId, uint16_t(7)})
            game_->GetPlayerPool()->GetAt(p)->Streaming().StreamInVehicle(kId, false);
        net_->sent.clear();
    }

    std::vector<Rpc> TakeRpcs() { return scripttest::TakeRpcs(*net_); }
    // The same RPC to the two players streaming vehicle 3.
    static std::vector<Rpc> ToStreamers(uint8_t id, const Bytes& payload) {
        // Player 3's copy comes before player 7's in the expected list.
        return {{id, kId, payload}, {id, 7, payload}};
    }

    // Built as a member, so the script is loaded and registered when the fixture object is
    // constructed, before SetUp runs.
    NativeScript script{"natives_vehicle", ScriptKind::GameMode, -1, nullptr};
};

TEST_F(VehicleNatives, EveryNativeOnGoodBadAndWrappedIds) {
    ScriptMemory& m = script.mem;
    std::vector<cell> refs;
    // Each reference cell starts at -12345, so a getter that writes nothing leaves a value that no
    // check accepts.
    for (int i = 0; i < 7; ++i) refs.push_back(m.Value(-12345));
    // Reads the single cell behind reference i as the native left it.
    const auto ref = [&](int i) { return m.Read(refs[i], 1)[0]; };
    const auto refFloat = [&](int i) { return CellToFloat(ref(i)); };
    // The plate text lives in script memory; only its address goes into the argument list.
    const cell plate = m.Str("VELT 27");

    // A driver turned it a quarter to the left and hitched trailer 2: up row (-1, 0, 0).
    Matrix4 turned;
    turned.right = {0.0f, 1.0f, 0.0f, 0.0f};
    turned.up = {-1.0f, 0.0f, 0.0f, 0.0f};
    turned.at = {0.0f, 0.0f, 1.0f, 0.0f};
    turned.pos = {10.0f, 20.0f, 3.0f, 0.0f};
    // After this sync the vehicle's health is 1000 and its trailer is 2, which RepairVehicle's
    // payload and the trailer rows rely on.
    vehicle()->UpdateFromSync(0xFFFF, turned, 1000.0f, 2, true);

    // The damage payload RepairVehicle sends: the vehicle id, then two 32-bit fields and two 8-bit
    // fields, all zero.
    const Bytes noDamage = Cat({U16(kId), U32(0), U32(0), U8(0), U8(0)});
    // Sixteen bytes of 0xFF: each byte a parameter native never set.
    const auto unset = [] { return std::vector<uint8_t>(16, 0xFF); };
    Bytes paramsEx = unset();
    // Bytes 0 to 6 hold the seven SetVehicleParamsEx values, and byte 7 stays 0xFF. Each later
    // expectation copies the previous one, because the state builds up across rows.
    for (int i = 0; i < 7; ++i) paramsEx[i] = uint8_t(i == 1 ? 0x81 : i);  // 0x181 -> its low byte
    Bytes doors = paramsEx;
    // Door values fill bytes 8 to 11 on top of the params already set.
    doors[8] = 1, doors[9] = 0, doors[10] = 1, doors[11] = 0;
    Bytes windows = doors;
    // Window values fill bytes 12 to 15, so this payload holds all three earlier calls.
    windows[12] = 0, windows[13] = 1, windows[14] = 0, windows[15] = 1;

    // Each row gives the native, its arguments built around the swept id, the result for a good
    // id, the result for ids that name nothing, and the RPCs expected. Some rows also give a step
    // that restores state before the call and a check after it.
    const std::vector<NativeRow> rows = {
        {"IsValidVehicle", [](cell id) { return std::vector<cell>{id}; }, 1, 0, {}},
        {"GetVehicleModel", [](cell id) { return std::vector<cell>{id}; }, kModel, 0, {}},
        {"GetVehiclePos",
         [&](cell id) {
             // The three references receive x, y and z, which the sync left at the spawn point.
             return std::vector<cell>{id, refs[0], refs[1], refs[2]};
         },
         1,
         0,
         {},
         {},
         [&] {
             EXPECT_EQ((std::vector<float>{refFloat(0), refFloat(1), refFloat(2)}),
                       (std::vector<float>{10.0f, 20.0f, 3.0f}));
         }},
        {"GetVehicleZAngle",
         [&](cell id) {
             // The quarter turn in the sync matrix reads back as a Z angle of 90 degrees.
             return std::vector<cell>{id, refs[0]};
         },
         1,
         0,
         {},
         {},
         [&] { EXPECT_EQ(refFloat(0), 90.0f); }},
        {"GetVehicleRotationQuat",
         [&](cell id) {
             // The four references receive the rotation as w, x, y, z.
             return std::vector<cell>{id, refs[0], refs[1], refs[2], refs[3]};
         },
         1,
         0,
         {},
         {},
         [&] {
             // A 90-degree turn about Z gives w = cos 45° = √0.5, z = ±√0.5, and x = y = 0. The
             // sign of z depends on the handedness convention, so only its magnitude is checked.
             EXPECT_NEAR(refFloat(0), std::sqrt(0.5f), 1e-6);
             EXPECT_NEAR(std::fabs(refFloat(3)), std::sqrt(0.5f), 1e-6);
             EXPECT_EQ(refFloat(1), 0.0f);
             EXPECT_EQ(refFloat(2), 0.0f);
         }},
        // Nobody drives it: nothing to tell, nothing stored.
        {"SetVehicleZAngle",
         [](cell id) {
             // Returns 1 but sends nothing, and no check follows because the stored angle is not
             // observable here.
             return std::vector<cell>{id, FloatToCell(10.0f)};
         },
         1,
         0,
         {}},
        {"SetVehiclePos",
         [](cell id) {
             // Moves the vehicle, tells both streamers, and the check confirms the stored y.
             return std::vector<cell>{id, FloatToCell(11.0f), FloatToCell(21.0f), FloatToCell(4.0f)};
         },
         1,
         0,
         ToStreamers(RPC_VehiclePosSet, Cat({U16(kId), F32(11.0f), F32(21.0f), F32(4.0f)})),
         {},
         [&] { EXPECT_EQ(vehicle()->GetPosition().y, 21.0f); }},
        {"SetVehicleParamsForPlayer",
         [](cell id) {
             // 0x101 is sent as one byte, 1, and only player 7 receives it.
             return std::vector<cell>{id, 7, 1, 0x101};
         },
         1,
         0,
         {{RPC_VehicleParamsSet, 7, Cat({U16(kId), U8(1), U8(1)})}}},
        {"SetVehicleParamsForPlayer",
         [](cell id) {
             // The player is the swept argument here, so a bad player id fails while vehicle 3
             // stays valid.
             return std::vector<cell>{kId, id, 0, 1};
         },
         1,
         0,
         {{RPC_VehicleParamsSet, kId, Cat({U16(kId), U8(0), U8(1)})}}},
        {"GetVehicleParamsSirenState", [](cell id) { return std::vector<cell>{id}; }, -1, 0, {}},
        {"SetVehicleParamsEx", [](cell id) { return std::vector<cell>{id, 0, 0x181, 2, 3, 4, 5, 6}; }, 1, 0,
         ToStreamers(RPC_VehicleParamsExSet, Cat({U16(kId), paramsEx}))},
        {"GetVehicleParamsEx",
         [&](cell id) {
             // Reads back the seven values SetVehicleParamsEx stored.
             return std::vector<cell>{id, refs[0], refs[1], refs[2], refs[3], refs[4], refs[5], refs[6]};
         },
         1,
         0,
         {},
         {},
         [&] {
             EXPECT_EQ(ref(1), -127);  // 0x81, sign-extended
             // The last value shows that every one of the seven came back, not just the first few.
             EXPECT_EQ(ref(6), 6);
         }},
        {"SetVehicleParamsCarDoors",
         [](cell id) {
             return std::vector<cell>{id, 1, 0, 1, 0};
         },
         1, 0, ToStreamers(RPC_VehicleParamsExSet, Cat({U16(kId), doors}))},
        {"GetVehicleParamsCarDoors",
         [&](cell id) {
             return std::vector<cell>{id, refs[0], refs[1], refs[2], refs[3]};
         },
         1,
         0,
         {},
         {},
         [&] {
             EXPECT_EQ((std::vector<cell>{ref(0), ref(1), ref(2), ref(3)}), (std::vector<cell>{1, 0, 1, 0}));
         }},
        {"SetVehicleParamsCarWindows",
         [](cell id) {
             return std::vector<cell>{id, 0, 1, 0, 1};
         },
         1, 0, ToStreamers(RPC_VehicleParamsExSet, Cat({U16(kId), windows}))},
        {"GetVehicleParamsCarWindows",
         [&](cell id) {
             return std::vector<cell>{id, refs[0], refs[1], refs[2], refs[3]};
         },
         1,
         0,
         {},
         {},
         [&] {
             EXPECT_EQ((std::vector<cell>{ref(0), ref(1), ref(2), ref(3)}), (std::vector<cell>{0, 1, 0, 1}));
         }},
        {"SetVehicleHealth",
         [](cell id) {
             return std::vector<cell>{id, FloatToCell(750.5f)};
         },
         1, 0, ToStreamers(RPC_VehicleHealthSet, Cat({U16(kId), F32(750.5f)}))},
        {"GetVehicleHealth",
         [&](cell id) {
             return std::vector<cell>{id, refs[0]};
         },
         1,
         0,
         {},
         {},
         [&] { EXPECT_EQ(refFloat(0), 750.5f); }},
        {"UpdateVehicleDamageStatus",
         [](cell id) {
             // The third value, 0x103, is kept only as its low byte, 3, in both the payload and
             // the stored state (see the getter's check).
             return std::vector<cell>{id, 1, 2, 0x103, 4};
         },
         1, 0, ToStreamers(RPC_VehicleDamageStatus, Cat({U16(kId), U32(1), U32(2), U8(3), U8(4)}))},
        {"GetVehicleDamageStatus",
         [&](cell id) {
             return std::vector<cell>{id, refs[0], refs[1], refs[2], refs[3]};
         },
         1,
         0,
         {},
         {},
         [&] {
             // The getter returns the truncated 3 rather than 0x103.
             EXPECT_EQ((std::vector<cell>{ref(0), ref(1), ref(2), ref(3)}), (std::vector<cell>{1, 2, 3, 4}));
         }},
        {"RepairVehicle",
         [](cell id) { return std::vector<cell>{id}; },
         1,
         0,
         {{RPC_VehicleHealthSet, kId, Cat({U16(kId), F32(1000.0f)})},
          {RPC_VehicleHealthSet, 7, Cat({U16(kId), F32(1000.0f)})},
          {RPC_VehicleDamageStatus, kId, noDamage},
          {RPC_VehicleDamageStatus, 7, noDamage}}},
        // 1010 fits every model, in slot 5; the id's high bits are dropped.
        {"AddVehicleComponent",
         [](cell id) {
             // 0x10000 + 1010 reaches the vehicle as 1010. The payload opens with 0xFFFF in its
             // 16-bit field.
             return std::vector<cell>{id, 0x10000 + 1010};
         },
         1, 0, ToStreamers(RPC_VehicleModEvent, Cat({U16(0xFFFF), U32(2), U32(kId), U32(1010), U32(0)}))},
        {"GetVehicleComponentInSlot",
         [](cell id) {
             // Slot 0x105 reads as slot 5, so the slot argument is cut to its low byte too.
             return std::vector<cell>{id, 0x105};
         },
         1010,
         0,
         {}},
        // A part for another model: refused, but the vehicle is there.
        {"AddVehicleComponent",
         [](cell id) {
             // Returns 1 because the vehicle exists, but it sends nothing since model 402 does not
             // take this part.
             return std::vector<cell>{id, 1026};
         },
         1,
         0,
         {}},
        {"RemoveVehicleComponent",
         [](cell id) {
             return std::vector<cell>{id, 1010};
         },
         1, 0, ToStreamers(RPC_VehicleComponentRemove, Cat({U16(kId), U16(1010)})),
         [&] {
             // Puts 1010 back before each call, so every swept id has something to remove, then
             // discards the sends the re-add made.
             vehicle()->AddComponent(0xFFFF, 1010);
             net_->sent.clear();
         }},
        {"ChangeVehicleColor",
         [](cell id) {
             // The colors 0x1FF and 0x102 reach the payload as their low bytes, 0xFF and 2.
             return std::vector<cell>{id, 0x1FF, 0x102};
         },
         1, 0, ToStreamers(RPC_VehicleModEvent, Cat({U16(0xFFFF), U32(3), U32(kId), U32(0xFF), U32(2)}))},
        // 1 whenever there is a pool, vehicle or not.
        {"ChangeVehiclePaintjob",
         [](cell id) {
             // Paintjob 0x102 is sent as 2. The failure value is also 1, so bad ids are told apart
             // only by sending nothing.
             return std::vector<cell>{id, 0x102};
         },
         1, 1, ToStreamers(RPC_VehicleModEvent, Cat({U16(0xFFFF), U32(1), U32(kId), U32(2), U32(0)}))},
        {"LinkVehicleToInterior",
         [](cell id) {
             // Only the low byte 0x0F is sent, while the check below finds the full 0x10F stored.
             return std::vector<cell>{id, 0x10F};
         },
         1,
         0,
         ToStreamers(RPC_VehicleInteriorLink, Cat({U16(kId), U8(0x0F)})),
         {},
         [&] { EXPECT_EQ(vehicle()->GetInterior(), 0x10F); }},
        {"IsTrailerAttachedToVehicle", [](cell id) { return std::vector<cell>{id}; }, 1, 0, {}},
        {"GetVehicleTrailer", [](cell id) { return std::vector<cell>{id}; }, 2, 0, {}},
        {"AttachTrailerToVehicle", [](cell id) { return std::vector<cell>{id, 1}; }, 1, 1,
         ToStreamers(RPC_TrailerAttach, Cat({U16(kId), U16(1)}))},
        {"AttachTrailerToVehicle", [](cell id) { return std::vector<cell>{1, id}; }, 1, 1, {}},
        {"DetachTrailerFromVehicle", [](cell id) { return std::vector<cell>{id}; }, 1, 1,
         ToStreamers(RPC_TrailerDetach, U16(kId))},
        // Plates travel with the stream-in message only.
        {"SetVehicleNumberPlate",
         [&](cell id) {
             // Stored, as the check shows, but no RPC is expected.
             return std::vector<cell>{id, plate};
         },
         1,
         0,
         {},
         {},
         [&] { EXPECT_EQ(vehicle()->GetNumberPlate(), "VELT 27"); }},
        {"DisableRemoteVehicleCollisions",
         [](cell id) { return std::vector<cell>{id, 5}; },
         1,
         0,
         {{RPC_RemoteVehicleCollisionsDisable, kId, Bytes{0x80}}}},
        {"SetVehicleToRespawn", [](cell id) { return std::vector<cell>{id}; }, 1, 0,
         ToStreamers(RPC_VehicleStreamOut, U16(kId)), [&] { StreamIn(); },
         [&] { EXPECT_EQ(vehicle()->GetComponentInSlot(5), 0); }},
        {"DestroyVehicle", [](cell id) { return std::vector<cell>{id}; }, 1, 0,
         ToStreamers(RPC_VehicleStreamOut, U16(kId)),
         [&] {
             // A previous call may have destroyed vehicle 3. The recreate must land on id 3, the
             // lowest free id, for the next call to act on it.
             if (!vehicles()->Exists(kId)) {
                 // Model kModel keeps the vehicle matching the earlier rows.
                 ASSERT_EQ(vehicles()->New(kModel, {}, 0.0f, 0, 0, -1), kId);
             }
             StreamIn();
         },
         [&] { EXPECT_FALSE(vehicles()->Exists(kId)); }},
    };
    // 5 is neither a vehicle nor a connected player.
    RunNativeRows(script, *net_, rows, {kId, 65536 + kId, static_cast<cell>(0xFFFF0000u) + kId},
                  {5, 1000, 2000, 65535, 65536 + 5, -1});
}

TEST_F(VehicleNatives, CreatingNativesAndTheTrainRule) {
    // Every create uses position (1, 2, 3), angle 90 and colors 6 and 7. The extras are the
    // respawn delay and, when given, the siren flag.
    const auto create = [&](const char* native, int32_t model, std::vector<cell> extra = {}) {
        std::vector<cell> args = {
            model, FloatToCell(1.0f), FloatToCell(2.0f), FloatToCell(3.0f), FloatToCell(90.0f), 6, 7};
        args.insert(args.end(), extra.begin(), extra.end());
        return script.Call(native, args).value;
    };
    // Models 399 and 612 lie outside the accepted range and give 0xFFFF.
    EXPECT_EQ(create("CreateVehicle", 399, {-1}), 0xFFFF);
    EXPECT_EQ(create("CreateVehicle", 612, {-1}), 0xFFFF);
    // A train engine through CreateVehicle gives 0, not 0xFFFF, and writes the log line below.
    EXPECT_EQ(create("CreateVehicle", 538, {-1}), 0);
    EXPECT_TRUE(Logged("Only create trains with AddStaticVehicle/Ex"));
    // Still only the four setup vehicles: none of the three refused calls created anything.
    EXPECT_EQ(vehicles()->GetUpperIndex(), 4);

    // The respawn delay in seconds becomes milliseconds; a ninth argument switches the siren on.
    EXPECT_EQ(create("CreateVehicle", 411, {30, 1}), 5);
    EXPECT_EQ(vehicles()->Get(5)->GetRespawnDelay(), 30000);
    EXPECT_TRUE(vehicles()->Get(5)->IsSirenEnabled());
    EXPECT_EQ(create("CreateVehicle", 411, {-1}), 6);
    EXPECT_EQ(vehicles()->Get(6)->GetRespawnDelay(), -1);
    EXPECT_FALSE(vehicles()->Get(6)->IsSirenEnabled());
    // The largest delay is kept as given rather than multiplied by 1000, so it does not overflow.
    EXPECT_EQ(create("CreateVehicle", 411, {0x7FFFFFFF}), 7);
    EXPECT_EQ(vehicles()->Get(7)->GetRespawnDelay(), 0x7FFFFFFF);

    // An engine brings three carriages at its place; the engine's id is the answer.
    EXPECT_EQ(create("AddStaticVehicle", 538), 8);
    // With no delay argument, AddStaticVehicle uses 120 seconds.
    EXPECT_EQ(vehicles()->Get(8)->GetRespawnDelay(), 120000);
    // The carriages are model 570, never respawn, and share the engine's y of 2.
    for (uint16_t id = 9; id <= 11; ++id) {
        EXPECT_EQ(vehicles()->GetModel(id), 570);
        EXPECT_EQ(vehicles()->Get(id)->GetRespawnDelay(), -1);
        EXPECT_EQ(vehicles()->Get(id)->GetPosition().y, 2.0f);
    }
    // The Ex form takes the delay in seconds plus the siren flag, and engine 537 brings three
    // carriages of model 569.
    EXPECT_EQ(create("AddStaticVehicleEx", 537, {10, 1}), 12);
    EXPECT_EQ(vehicles()->Get(12)->GetRespawnDelay(), 10000);
    EXPECT_TRUE(vehicles()->Get(12)->IsSirenEnabled());
    for (uint16_t id = 13; id <= 15; ++id) EXPECT_EQ(vehicles()->GetModel(id), 569);
    EXPECT_EQ(create("AddStaticVehicle", 612), 0xFFFF);

    // Fills the pool until New reports no free id.
    while (vehicles()->New(400, {}, 0.0f, 0, 0, -1) != kNoVehicle) {}
    // With the pool full, both creating natives give 0xFFFF.
    EXPECT_EQ(create("CreateVehicle", 400, {-1}), 0xFFFF);
    EXPECT_EQ(create("AddStaticVehicleEx", 400, {-1}), 0xFFFF);
    // The native returns 1 and sets the world flag.
    EXPECT_EQ(script.Call("ManualVehicleEngineAndLights", {}).value, 1);
    EXPECT_EQ(game_->world.manualVehicleEngineAndLights, 1);
}

TEST_F(VehicleNatives, ComponentTypesAndModelInformation) {
    // Pairs of component id and expected slot type: ids below 1000 or above 1193 give -1, and
    // 65536 + 1010 loses its high bits to give type 5.
    const std::pair<cell, cell> types[] = {{999, -1},  {1000, 0},  {1087, 9},         {1086, 8},
                                           {1193, 11}, {1194, -1}, {65536 + 1010, 5}, {-1, -1}};
    for (auto [component, type] : types)
        EXPECT_EQ(script.Call("GetVehicleComponentType", {component}).value, type) << component;

    ScriptMemory& m = script.mem;
    // All three output cells start at -1, so an unwritten cell is visible.
    const cell x = m.Value(-1), y = m.Value(-1), z = m.Value(-1);
    const auto info = [&](cell model, cell kind) {
        m.Read(x, 1);
        return script.Call("GetVehicleModelInfo", {model, kind, x, y, z}).value;
    };
    // Kind 8 fills x and z for model 400: z becomes -0.49 and x becomes 0.
    EXPECT_EQ(info(400, 8), 1);
    EXPECT_EQ(CellToFloat(m.Read(z, 1)[0]), -0.49f);
    EXPECT_EQ(CellToFloat(m.Read(x, 1)[0]), 0.0f);
    EXPECT_EQ(info(400, 1), 1);
    EXPECT_EQ(CellToFloat(m.Read(y, 1)[0]), 5.12f);
    EXPECT_EQ(info(537, 2), 1);
    EXPECT_EQ(CellToFloat(m.Read(y, 1)[0]), 5.13f);
    EXPECT_EQ(info(537, 9), 1);
    EXPECT_EQ(CellToFloat(m.Read(z, 1)[0]), -50.0f);
    // Marks z with 77. The failing queries below (kind 10, kind 0, models 612 and 399) must return
    // 0 without writing to it.
    SetScriptCell(script.vm(), z, 77);
    for (auto [model, kind] : {std::pair<cell, cell>{400, 10}, {400, 0}, {612, 1}, {399, 1}})
        EXPECT_EQ(info(model, kind), 0) << model << " " << kind;
    EXPECT_EQ(m.Read(z, 1)[0], 77);
}

}  // namespace
}  // namespace velt::scripttest
