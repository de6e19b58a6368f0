/*
 * Keeps one player's own text draws. Create fills the lowest free index but sends nothing. Show
 * sends the full record and marks the entry shown. Hide and SetString send only while the entry is
 * marked shown, and Destroy goes through Hide. Every message goes through the owner's send
 * function under the index plus the wire base.
 */
#include "server/world/PlayerTextDrawPool.h"

#include <new>
#include <optional>

#include "net/util/BitStream.h"
#include "server/shared/GameRpc.h"

namespace velt {

uint16_t PlayerTextDrawPool::Create(float x, float y, std::string_view text) {
    const std::optional<uint16_t> found = ids_.FirstFree();
    if (!found) return 0xFFFF;
    const uint16_t index = *found;
    // Allocated without throwing, so a failed allocation returns 0xFFFF and the index stays free.
    std::unique_ptr<Entry> entry(new (std::nothrow) Entry);
    if (entry == nullptr) return 0xFFFF;
    entry->draw.attributes.x = x;
    entry->draw.attributes.y = y;
    entry->draw.SetText(text);
    entries_[index] = std::move(entry);
    // The index is taken only after the entry is stored, so Exists never sees a used index with a
    // null entry.
    ids_.Take(index);
    return index;
}

void PlayerTextDrawPool::Destroy(uint16_t index) {
    if (!Exists(index)) return;
    Hide(index);
    ids_.Release(index);
    entries_[index].reset();
}

void PlayerTextDrawPool::Show(uint16_t index) {
    if (!Exists(index)) return;
    BitStream bs;
    WriteTextDrawShow(bs, WireId(index), entries_[index]->draw);
    send_(RPC_TextDrawShow, bs);
    entries_[index]->shown = true;
}

void PlayerTextDrawPool::Hide(uint16_t index) {
    if (!Exists(index)) return;
    Entry& entry = *entries_[index];
    if (entry.shown) {
        BitStream bs;
        WriteTextDrawHide(bs, WireId(index));
        send_(RPC_TextDrawHide, bs);
    }
    entry.shown = false;
}

void PlayerTextDrawPool::SetString(uint16_t index, std::string_view text) {
    if (!Exists(index)) return;
    Entry& entry = *entries_[index];
    entry.draw.SetText(text);
    if (!entry.shown) return;
    BitStream bs;
    WriteTextDrawString(bs, WireId(index), entry.draw.text);
    send_(RPC_TextDrawStringSet, bs);
}

}  // namespace velt
