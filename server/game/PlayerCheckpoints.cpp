/*
 * Keeps a player's plain and race checkpoint and tells his client when either is set, shown or
 * hidden. On Check it compares his distance to each shown one with its size, and raises the enter
 * or leave callback only when his inside flag flips. Reset clears everything without sending. Each
 * set or toggle call resets the inside flag, so the next Check starts from outside.
 */
#include "server/game/PlayerCheckpoints.h"

#include "net/util/BitStream.h"
#include "server/game/GameServer.h"
#include "server/game/Player.h"
#include "server/runtime/RaiseCallback.h"
#include "server/runtime/ScriptServices.h"
#include "server/shared/GameRpc.h"
#include "server/shared/VectorWire.h"

namespace velt {

void PlayerCheckpoints::Reset() {
    shown_ = inside_ = false;
    raceShown_ = insideRace_ = false;
    at_ = raceAt_ = raceNext_ = {};
    size_ = raceSize_ = 0.0f;
    raceType_ = 0;
}

void PlayerCheckpoints::Set(float x, float y, float z, float size) {
    at_ = {x, y, z};
    size_ = size;
    Toggle(true);
}

void PlayerCheckpoints::Toggle(bool on) {
    // Counting him outside again means that a player already standing in a freshly shown
    // checkpoint gets an enter callback on the next Check.
    inside_ = false;
    shown_ = on;
    BitStream bs;
    if (on) {
        WriteVector(bs, at_);
        bs.Write(size_);
        player_.SendRpcToSelf(RPC_CheckpointSet, bs);
    } else {
        player_.SendRpcToSelf(RPC_CheckpointDisable, bs);
    }
}

void PlayerCheckpoints::SetRace(uint8_t type, float x, float y, float z, float nextX, float nextY,
                                float nextZ, float size) {
    raceType_ = type;
    raceAt_ = {x, y, z};
    raceNext_ = {nextX, nextY, nextZ};
    raceSize_ = size;
    ToggleRace(true);
}

void PlayerCheckpoints::ToggleRace(bool on) {
    insideRace_ = false;
    raceShown_ = on;
    BitStream bs;
    if (on) {
        bs.Write(raceType_);
        WriteVector(bs, raceAt_);
        WriteVector(bs, raceNext_);
        bs.Write(raceSize_);
        player_.SendRpcToSelf(RPC_RaceCheckpointSet, bs);
    } else {
        player_.SendRpcToSelf(RPC_RaceCheckpointDisable, bs);
    }
}

void PlayerCheckpoints::Check() {
    const uint16_t id = player_.GetId();
    if (shown_) {
        // Strictly less than: with size 5, a distance of exactly 5 counts as outside.
        const bool inside = player_.GetDistanceFromPoint(at_.x, at_.y, at_.z) < size_;
        if (inside != inside_) {
            inside_ = inside;
            RaiseAbout(server_, player_, [&](auto& side) {
                return inside ? side.OnPlayerEnterCheckpoint(id) : side.OnPlayerLeaveCheckpoint(id);
            });
            // The callback may have kicked him and retired his record, so the race checkpoint is
            // then neither checked nor raised for him.
            if (player_.IsRetired()) return;
        }
    }
    if (raceShown_) {
        const bool inside = player_.GetDistanceFromPoint(raceAt_.x, raceAt_.y, raceAt_.z) < raceSize_;
        if (inside != insideRace_) {
            insideRace_ = inside;
            RaiseAbout(server_, player_, [&](auto& side) {
                return inside ? side.OnPlayerEnterRaceCheckpoint(id) : side.OnPlayerLeaveRaceCheckpoint(id);
            });
        }
    }
}

}  // namespace velt
