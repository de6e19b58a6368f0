#pragma once

// A player's checkpoint and race checkpoint: where the scripts set them, whether they are shown,
// and whether he was inside each at his last position update, which raises the enter and leave
// callbacks when it changes.

#include <cstdint>

#include "server/shared/VectorMath.h"

namespace velt {

class GameServer;
class Player;

class PlayerCheckpoints {
public:
    PlayerCheckpoints(GameServer& server, Player& player) : server_(server), player_(player) {}
    PlayerCheckpoints(const PlayerCheckpoints&) = delete;
    PlayerCheckpoints& operator=(const PlayerCheckpoints&) = delete;

    // Both hidden and forgotten; nothing is sent.
    void Reset();

    // Setting one shows it; showing or hiding tells the client and counts him outside until his
    // next position update.
    void Set(float x, float y, float z, float size);
    void Toggle(bool on);
    void SetRace(uint8_t type, float x, float y, float z, float nextX, float nextY, float nextZ, float size);
    void ToggleRace(bool on);

    bool IsInside() const { return inside_; }
    bool IsInsideRace() const { return insideRace_; }
    // After his position changed: the enter and leave callbacks of each shown checkpoint whose
    // inside he crossed, the plain one first.
    void Check();

private:
    GameServer& server_;
    Player& player_;
    Vector3 at_;
    float size_ = 0.0f;
    bool shown_ = false;
    bool inside_ = false;
    Vector3 raceAt_;
    Vector3 raceNext_;
    uint8_t raceType_ = 0;
    float raceSize_ = 0.0f;
    bool raceShown_ = false;
    bool insideRace_ = false;
};

}  // namespace velt
