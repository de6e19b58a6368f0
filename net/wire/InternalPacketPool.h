#pragma once

#include <cstdint>

#include "net/util/Queue.h"
#include "net/wire/InternalPacket.h"

namespace velt {

// Free list of InternalPacket records: a reliability channel's own, or one that a peer shares
// among all its channels (which it uses under one lock). It saves one heap allocation per
// message: records come back here after use and leave for the heap only through Clear, the
// pool's end, or a release beyond the most it keeps.
class InternalPacketFreeList {
public:
    static constexpr uint32_t kInitialRecords = 64;

    // initialRecords are made now; at most keepAtMost released records are kept.
    explicit InternalPacketFreeList(uint32_t initialRecords = kInitialRecords,
                                    uint32_t keepAtMost = UINT32_MAX);
    ~InternalPacketFreeList();
    InternalPacketFreeList(const InternalPacketFreeList&) = delete;
    InternalPacketFreeList& operator=(const InternalPacketFreeList&) = delete;

    // A free record, or a new one when none is left. Its fields hold whatever they held before.
    InternalPacket* Allocate();
    // Takes a record back (null is ignored), or deletes it when the pool keeps its most already.
    // Its payload must already be freed or handed on.
    void Release(InternalPacket* record);
    // Deletes every record held here; the pool stays usable.
    void Clear();

    uint32_t Size() const { return pool_.Size(); }

private:
    DataStructures::Queue<InternalPacket*> pool_;
    uint32_t keepAtMost_;
};

}  // namespace velt
