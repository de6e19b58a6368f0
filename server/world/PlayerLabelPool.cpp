/*
 * Keeps text labels in rows handed out by IdSlots and reports each change through the send_
 * callback. Create fills a label, takes the row and sends the create message. UpdateText sends a
 * delete and then a fresh create, so the receiver rebuilds the label with its new text and colour.
 * Delete sends its message before the row is released and the label freed.
 */
#include "server/world/PlayerLabelPool.h"

#include <new>
#include <optional>

#include "net/util/BitStream.h"
#include "server/shared/GameRpc.h"

namespace velt {

uint16_t PlayerLabelPool::Create(std::string_view text, uint32_t colour, const Vector3& position,
                                 float drawDistance, uint16_t attachedPlayer, uint16_t attachedVehicle,
                                 uint8_t testLineOfSight) {
    const std::optional<uint16_t> found = ids_.FirstFree();
    // 0xFFFF means no label, both when every row is taken and when allocation fails.
    if (!found) return 0xFFFF;
    const uint16_t row = *found;
    std::unique_ptr<PlayerLabel> label(new (std::nothrow) PlayerLabel);
    if (label == nullptr) return 0xFFFF;
    label->text.assign(text);
    label->colour = colour;
    label->position = position;
    label->drawDistance = drawDistance;
    label->testLOS = testLineOfSight;
    // Every new label starts in virtual world -1, whatever the caller wanted.
    label->virtualWorld = -1;
    label->attachedPlayer = attachedPlayer;
    label->attachedVehicle = attachedVehicle;
    rows_[row] = std::move(label);
    // The row is taken only after the label is stored, so a failed allocation leaves it free.
    ids_.Take(row);
    SendCreate(row);
    return row;
}

bool PlayerLabelPool::Delete(uint16_t row) {
    if (!Exists(row)) return false;
    SendDelete(row);
    ids_.Release(row);
    rows_[row].reset();
    return true;
}

bool PlayerLabelPool::UpdateText(uint16_t row, uint32_t colour, std::string_view text) {
    if (!Exists(row)) return false;
    rows_[row]->text.assign(text);
    rows_[row]->colour = colour;
    SendDelete(row);
    SendCreate(row);
    return true;
}

void PlayerLabelPool::DeleteAll() {
    // Unused rows make Delete return false and send nothing, so each existing label gets exactly
    // one delete message.
    for (uint16_t row = 0; row < kMaxPlayerLabels; ++row) Delete(row);
}

void PlayerLabelPool::SendCreate(uint16_t row) {
    BitStream bs;
    WriteTextLabelCreate(bs, WireId(row), *rows_[row]);
    send_(RPC_TextLabelCreate, bs);
}

void PlayerLabelPool::SendDelete(uint16_t row) {
    BitStream bs;
    bs.Write(WireId(row));
    send_(RPC_TextLabelDelete, bs);
}

}  // namespace velt
