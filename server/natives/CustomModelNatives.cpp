// The custom-model natives: scripts add character and object models to the artwork list while the
// server runs, look model files up by CRC and send a player's download elsewhere. Without custom
// models ("useartwork" 0) every one of them returns 0.

#include <string>

#include "server/game/ArtworkList.h"
#include "server/game/FileDownload.h"
#include "server/game/GameServer.h"
#include "server/game/Player.h"
#include "server/game/PlayerPool.h"
#include "server/natives/NativeArgs.h"
#include "server/natives/ScriptNatives.h"

namespace velt {

namespace {

ArtworkList* Artwork() { return TheGameServer != nullptr ? TheGameServer->GetArtworkList() : nullptr; }

// The add natives' common part: both names must be given. The model's index, or 0 on failure.
cell AddModel(VmInstance* vm, ArtworkList* artwork, uint8_t type, int32_t world, int32_t baseId,
              int32_t newId, cell dff, cell txd, uint8_t timeOn, uint8_t timeOff) {
    // Cut to what a model name holds.
    const std::string first = TextArg(vm, dff, kMaxArtworkName);
    const std::string second = TextArg(vm, txd, kMaxArtworkName);
    if (first.empty() || second.empty()) return 0;
    const int32_t index =
        artwork->AddModel(type, world, baseId, newId, first.c_str(), second.c_str(), timeOn, timeOff);
    return index < 0 ? 0 : index;
}

// AddCharModel(baseid, newid, dff[], txd[])
cell n_AddCharModel(VmInstance* vm, const cell* params) {
    ArtworkList* artwork = Artwork();
    if (artwork == nullptr) return 0;
    return AddModel(vm, artwork, ARTWORK_CHARACTER, -1, params[1], params[2], params[3], params[4], 0, 0);
}

// AddSimpleModel(virtualworld, baseid, newid, dff[], txd[])
cell n_AddSimpleModel(VmInstance* vm, const cell* params) {
    ArtworkList* artwork = Artwork();
    if (artwork == nullptr) return 0;
    return AddModel(vm, artwork, ARTWORK_SIMPLE, params[1], params[2], params[3], params[4], params[5], 0, 0);
}

// AddSimpleModelTimed(virtualworld, baseid, newid, dff[], txd[], timeon, timeoff)
cell n_AddSimpleModelTimed(VmInstance* vm, const cell* params) {
    ArtworkList* artwork = Artwork();
    if (artwork == nullptr) return 0;
    return AddModel(vm, artwork, ARTWORK_SIMPLE, params[1], params[2], params[3], params[4], params[5],
                    uint8_t(params[6] & 0xFF), uint8_t(params[7] & 0xFF));
}

// Find...FileNameFromCRC(crc, name[], size): the file name into the script's array.
template <const ArtworkModel* (ArtworkList::*Find)(uint32_t) const, std::string ArtworkModel::*Name>
cell n_FindFileNameFromCrc(VmInstance* vm, const cell* params) {
    ArtworkList* artwork = Artwork();
    if (artwork == nullptr) return 0;
    const ArtworkModel* model = (artwork->*Find)(static_cast<uint32_t>(params[1]));
    if (model == nullptr) return 0;
    return SetScriptText(vm, params[2], (model->*Name).c_str(), params[3]) ? 1 : 0;
}

// RedirectDownload(playerid, url[]): the player's pending download goes to the web address.
cell n_RedirectDownload(VmInstance* vm, const cell* params) {
    ArtworkList* artwork = Artwork();
    if (artwork == nullptr) return 0;
    Player* player = NativeConnectedPlayer(params[1]);
    if (player == nullptr) return 0;
    char url[kMaxRedirectUrl + 1];
    if (ReadScriptString(vm, params[2], url, sizeof url) == 0) return 0;
    player->Download().Redirect(url);
    return 1;
}

constexpr DocumentedNative kCustomModelNatives[] = {
    {"AddCharModel", n_AddCharModel, "baseid, newid, const dff[], const txd[]",
     "the model's position in the custom model list; 0 when refused or custom models are off"},
    {"AddSimpleModel", n_AddSimpleModel, "virtualworld, baseid, newid, const dff[], const txd[]",
     "the model's position in the custom model list; 0 when refused or custom models are off"},
    {"AddSimpleModelTimed", n_AddSimpleModelTimed,
     "virtualworld, baseid, newid, const dff[], const txd[], timeon, timeoff",
     "the model's position in the custom model list; 0 when refused or custom models are off"},
    {"FindModelFileNameFromCRC", n_FindFileNameFromCrc<&ArtworkList::FindByDffCrc, &ArtworkModel::firstName>,
     "crc, retstr[], retstr_size",
     "1 and the model file's name written; 0 when no custom model has that checksum"},
    {"FindTextureFileNameFromCRC",
     n_FindFileNameFromCrc<&ArtworkList::FindByTxdCrc, &ArtworkModel::secondName>,
     "crc, retstr[], retstr_size",
     "1 and the texture file's name written; 0 when no custom model has that checksum"},
    {"RedirectDownload", n_RedirectDownload, "playerid, const url[]",
     "1; 0 when custom models are off, the player is not connected or the address is empty"},
};

}  // namespace

ScriptNativeRows CustomModelNatives() { return CountCheckedRows<kCustomModelNatives>(); }

}  // namespace velt
