/*
 * Implements ConsoleHost over public fields. Lookups answer from the players table, and each call
 * that would act on the game appends one text line to calls, so a command's effect can be compared
 * as strings. Results come from fields set beforehand: connectedCount, unbanResults, gameModeFiles
 * and rotationSucceeds.
 */
#include "server/console/ConsoleHostStandIn.h"

#include <algorithm>
#include <cstdio>

namespace velt {

bool StandInConsoleHost::IsPlayerSlotUsed(uint16_t id) { return players.count(id) != 0; }

std::string StandInConsoleHost::GetPlayerName(uint16_t id) {
    auto it = players.find(id);
    return it != players.end() ? it->second.name : std::string();
}

std::string StandInConsoleHost::GetPlayerIp(uint16_t id) {
    auto it = players.find(id);
    // A slot missing from the table yields this fixed address text, not an empty string.
    return it != players.end() ? it->second.ip : std::string("255.255.255.255");
}

int32_t StandInConsoleHost::GetPlayerPing(uint16_t id) {
    auto it = players.find(id);
    return it != players.end() ? it->second.ping : -1;
}

uint32_t StandInConsoleHost::GetConnectedCount() {
    // Example: with connectedCount left at -1 and three players in the table, the answer is 3;
    // with connectedCount set to 0, the answer is 0 whatever the table holds.
    return connectedCount >= 0 ? static_cast<uint32_t>(connectedCount)
                               : static_cast<uint32_t>(players.size());
}

void StandInConsoleHost::KickPlayer(uint16_t id) { calls.push_back("KickPlayer " + std::to_string(id)); }

void StandInConsoleHost::AddBan(const char* name, const char* ip, const char* reason) {
    calls.push_back(std::string("AddBan ") + name + "|" + ip + "|" + reason);
}

Unban StandInConsoleHost::RemoveBan(const char* ip) {
    calls.push_back(std::string("RemoveBan ") + ip);
    auto it = unbanResults.find(ip);
    // The call is recorded before the lookup, so an unban is logged even when its answer is the
    // default: removed true, stillBannedBy empty.
    return it != unbanResults.end() ? it->second : Unban{true, {}};
}

void StandInConsoleHost::LoadBanList() { calls.push_back("LoadBanList"); }

bool StandInConsoleHost::SetNextGameModeFromRotation() {
    calls.push_back("SetNextGameModeFromRotation");
    return rotationSucceeds;
}

bool StandInConsoleHost::SetNextGameMode(const char* name) {
    calls.push_back(std::string("SetNextGameMode ") + name);
    // The call is recorded whether or not the name matches one of gameModeFiles as text.
    return std::find(gameModeFiles.begin(), gameModeFiles.end(), name) != gameModeFiles.end();
}

void StandInConsoleHost::SendClientMessageToAll(uint32_t colour, const char* text) {
    char buf[16];
    // The colour is recorded as eight upper-case hex digits: 0xFF0000AA records as "FF0000AA".
    std::snprintf(buf, sizeof buf, "%08X", colour);
    calls.push_back(std::string("SendClientMessageToAll ") + buf + "|" + text);
}

void StandInConsoleHost::SetGravity(float gravity) {
    char buf[64];
    // %f keeps six decimals, so gravity 0.008 records as "SetGravity 0.008000".
    std::snprintf(buf, sizeof buf, "SetGravity %f", static_cast<double>(gravity));
    calls.push_back(buf);
}

void StandInConsoleHost::SetWeather(uint8_t weather) {
    // The byte is promoted to int, so weather 7 records as "SetWeather 7", not as a character.
    calls.push_back("SetWeather " + std::to_string(weather));
}

}  // namespace velt
