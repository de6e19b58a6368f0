/*
 * One field list per record, written as a Serialize template, drives three passes of ByteCursor:
 * Write encodes into a buffer, Read decodes out of one, and Measure, run at compile time, checks
 * that the list covers exactly kSize bytes. EncodeRecord and DecodeRecord assert that check, and a
 * macro turns them into the public Encode, Decode, ReadSyncRecord and WriteSyncRecord for each
 * record. Weapons updates, whose length varies, are parsed by hand, and the last functions derive
 * key, health, zoom and aspect values from record fields.
 */
#include "server/shared/SyncRecords.h"

#include <concepts>
#include <type_traits>

#include "common/LittleEndian.h"
#include "net/util/BitStream.h"

namespace velt {

namespace {

// R is the record type T, const while the record is written: one field list serves both
// directions.
template <class R, class T>
concept RecordOf = std::same_as<std::remove_const_t<R>, T>;

// Measure neither writes nor reads and only advances the offset, so a cursor with no buffer can
// run during constant evaluation.
enum class Pass { Write, Read, Measure };

// Walks a field list over a record buffer whose size the caller has checked: writes each field
// little-endian at its offset, reads it back, or (at compile time) only counts the bytes. Read
// takes each field by reference of its exact type, so a list that names a field at the wrong
// width does not compile.
template <Pass kPass>
class ByteCursor {
    static constexpr bool kReading = kPass == Pass::Read;
    static constexpr bool kWriting = kPass == Pass::Write;

public:
    // In Read a field is a mutable reference so the decoded value is stored; otherwise it is a
    // const reference, so a const record can be passed.
    template <class V>
    using Field = std::conditional_t<kReading, V&, const V&>;
    using Byte = std::conditional_t<kReading, const uint8_t, uint8_t>;

    // The null default serves only Measure; Write and Read need a buffer of at least the record's
    // kSize bytes.
    constexpr explicit ByteCursor(Byte* bytes = nullptr) : bytes_(bytes) {}

    constexpr void U8(Field<uint8_t> v) {
        if constexpr (kWriting) bytes_[at_] = v;
        if constexpr (kReading) v = bytes_[at_];
        at_ += 1;
    }
    constexpr void U16(Field<uint16_t> v) {
        if constexpr (kWriting) WriteU16(bytes_ + at_, v);
        if constexpr (kReading) v = ReadU16(bytes_ + at_);
        at_ += 2;
    }
    constexpr void U32(Field<uint32_t> v) {
        if constexpr (kWriting) WriteU32(bytes_ + at_, v);
        if constexpr (kReading) v = ReadU32(bytes_ + at_);
        at_ += 4;
    }
    constexpr void I32(Field<int32_t> v) {
        if constexpr (kWriting) WriteU32(bytes_ + at_, uint32_t(v));
        if constexpr (kReading) v = int32_t(ReadU32(bytes_ + at_));
        at_ += 4;
    }
    constexpr void F32(Field<float> v) {
        if constexpr (kWriting) WriteF32(bytes_ + at_, v);
        if constexpr (kReading) v = ReadF32(bytes_ + at_);
        at_ += 4;
    }
    // Six low bits of one value, two high bits of the other.
    constexpr void Split(Field<uint8_t> low6, Field<uint8_t> high2) {
        // Example: weaponId 24 (0x18) and additionalKeys 2 give 0x18 | 0x80 = 0x98, which reads
        // back as 24 and 2; bits above the masks are dropped.
        if constexpr (kWriting) bytes_[at_] = uint8_t((low6 & 0x3Fu) | ((high2 & 0x03u) << 6));
        if constexpr (kReading) {
            low6 = uint8_t(bytes_[at_] & 0x3Fu);
            high2 = uint8_t(bytes_[at_] >> 6);
        }
        at_ += 1;
    }

    // Three floats, 12 bytes; Quat below writes w first, 16 bytes.
    constexpr void Vec(Field<Vector3> v) {
        F32(v.x);
        F32(v.y);
        F32(v.z);
    }
    constexpr void Quat(Field<Quaternion> q) {
        F32(q.w);
        F32(q.x);
        F32(q.y);
        F32(q.z);
    }
    template <class Array>
    constexpr void Bytes(Array& bytes) {
        // Walks every element of the array, one byte each.
        for (auto& b : bytes) U8(b);
    }

    constexpr size_t Offset() const { return at_; }

private:
    Byte* bytes_;
    size_t at_ = 0;
};

// ---- the field lists, in wire order -----------------------------------------------------------

template <class Io, RecordOf<OnFootSyncRecord> R>
constexpr void Serialize(Io& io, R& r) {
    // Offsets: keys 0-5, position 6-17, rotation 18-33, health 34, armour 35, packed byte 36,
    // special action 37, velocity 38-49, surfing offset 50-61, surfing id 62-63, animation 64-67.
    io.U16(r.lrKeys);
    io.U16(r.udKeys);
    io.U16(r.keys);
    io.Vec(r.position);
    io.Quat(r.rotation);
    io.U8(r.health);
    io.U8(r.armour);
    io.Split(r.weaponId, r.additionalKeys);
    io.U8(r.specialAction);
    io.Vec(r.velocity);
    io.Vec(r.surfingOffset);
    io.U16(r.surfingId);
    io.I32(r.animation);
}

template <class Io, RecordOf<InCarSyncRecord> R>
constexpr void Serialize(Io& io, R& r) {
    // Offsets: ids and keys 0-7, rotation 8-23, position 24-35, velocity 36-47, vehicle health
    // 48-51, health 52, armour 53, packed byte 54, siren 55, gear 56, trailer 57-58, train speed
    // 59-62.
    io.U16(r.vehicleId);
    io.U16(r.lrKeys);
    io.U16(r.udKeys);
    io.U16(r.keys);
    io.Quat(r.rotation);
    io.Vec(r.position);
    io.Vec(r.velocity);
    io.F32(r.vehicleHealth);
    io.U8(r.playerHealth);
    io.U8(r.armour);
    io.Split(r.weaponId, r.additionalKeys);
    io.U8(r.sirenState);
    io.U8(r.landingGearState);
    io.U16(r.trailerId);
    io.U32(r.trainSpeed);
}

template <class Io, RecordOf<PassengerSyncRecord> R>
constexpr void Serialize(Io& io, R& r) {
    io.U16(r.vehicleId);
    io.Split(r.seat, r.seatFlags);
    io.Split(r.weaponId, r.additionalKeys);
    io.U8(r.health);
    io.U8(r.armour);
    io.U16(r.lrKeys);
    io.U16(r.udKeys);
    io.U16(r.keys);
    io.Vec(r.position);
}

template <class Io, RecordOf<AimSyncRecord> R>
constexpr void Serialize(Io& io, R& r) {
    // Offsets: mode 0, front 1-12, position 13-24, aimZ 25-28, packed byte 29, aspect ratio 30.
    io.U8(r.cameraMode);
    io.Vec(r.cameraFront);
    io.Vec(r.cameraPosition);
    io.F32(r.aimZ);
    io.Split(r.cameraZoom, r.weaponState);
    io.U8(r.aspectRatio);
}

template <class Io, RecordOf<TrailerSyncRecord> R>
constexpr void Serialize(Io& io, R& r) {
    // Offsets: id 0-1, position 2-13, the 16 carried bytes 14-29, velocity 30-41, the 12 carried
    // bytes 42-53.
    io.U16(r.trailerId);
    io.Vec(r.position);
    io.Bytes(r.opaque14);
    io.Vec(r.velocity);
    io.Bytes(r.opaque42);
}

template <class Io, RecordOf<UnoccupiedSyncRecord> R>
constexpr void Serialize(Io& io, R& r) {
    // Offsets: id 0-1, seat 2, right, up, position and velocity 3-50, carried bytes 51-62, vehicle
    // health 63-66.
    io.U16(r.vehicleId);
    io.U8(r.seat);
    io.Vec(r.right);
    io.Vec(r.up);
    io.Vec(r.position);
    io.Vec(r.velocity);
    io.Bytes(r.opaque51);
    io.F32(r.vehicleHealth);
}

template <class Io, RecordOf<SpectatorSyncRecord> R>
constexpr void Serialize(Io& io, R& r) {
    io.U16(r.lrKeys);
    io.U16(r.udKeys);
    io.U16(r.keys);
    io.Vec(r.position);
}

template <class Io, RecordOf<BulletSyncRecord> R>
constexpr void Serialize(Io& io, R& r) {
    io.U8(r.hitType);
    io.U16(r.hitId);
    io.Vec(r.origin);
    io.Vec(r.hitPosition);
    io.Vec(r.offset);
    io.U8(r.weaponId);
}

template <class Io, RecordOf<StatsUpdateRecord> R>
constexpr void Serialize(Io& io, R& r) {
    io.I32(r.money);
    io.I32(r.drunkLevel);
}

// Every byte of a record is written and read, and none beyond it.
template <class T>
constexpr bool CoversExactly() {
    // A default, const record is enough because Measure reads no values and only sums widths.
    ByteCursor<Pass::Measure> measure;
    const T record{};
    Serialize(measure, record);
    return measure.Offset() == T::kSize;
}

template <class T>
void EncodeRecord(const T& record, uint8_t* out) {
    // Fails the build when a field list and kSize disagree, before any byte is written.
    static_assert(CoversExactly<T>());
    ByteCursor<Pass::Write> writer(out);
    Serialize(writer, record);
}

template <class T>
void DecodeRecord(const uint8_t* in, T& record) {
    static_assert(CoversExactly<T>());
    ByteCursor<Pass::Read> reader(in);
    Serialize(reader, record);
}

template <class T>
bool ReadRecordBytes(BitStream& bs, T& record) {
    uint8_t bytes[T::kSize];
    // Decoding runs only after the full kSize bytes were read, so a short stream leaves the record
    // untouched.
    if (!bs.ReadBytes(bytes, int32_t(T::kSize))) return false;
    DecodeRecord(bytes, record);
    return true;
}

template <class T>
void WriteRecordBytes(BitStream& bs, const T& record) {
    uint8_t bytes[T::kSize];
    EncodeRecord(record, bytes);
    bs.WriteBytes(bytes, int32_t(T::kSize));
}

// Example: 50 gives 7, 99 gives 14, and 1..6 give 0, the same as zero health.
uint8_t HealthNibble(uint8_t value) {
    if (value == 0) return 0;
    if (value >= 100) return 15;
    return uint8_t(value / 7);
}

// Example: nibble 7 reads back as 49, so a health of 50 comes back as 49.
uint8_t NibbleValue(uint8_t nibble) {
    if (nibble == 15) return 100;
    return uint8_t(nibble * 7);
}

}  // namespace

// ---- entry points ---------------------------------------------------------------------------

// Each record's four functions are the same templates over its one field list.
#define VELT_RECORD_BYTES(Record)                                                    \
    void Encode(const Record& r, uint8_t* out) { EncodeRecord(r, out); }             \
    void Decode(const uint8_t* in, Record& r) { DecodeRecord(in, r); }               \
    bool ReadSyncRecord(BitStream& bs, Record& r) { return ReadRecordBytes(bs, r); } \
    void WriteSyncRecord(BitStream& bs, const Record& r) { WriteRecordBytes(bs, r); }

VELT_RECORD_BYTES(OnFootSyncRecord)
VELT_RECORD_BYTES(InCarSyncRecord)
VELT_RECORD_BYTES(PassengerSyncRecord)
VELT_RECORD_BYTES(AimSyncRecord)
VELT_RECORD_BYTES(TrailerSyncRecord)
VELT_RECORD_BYTES(UnoccupiedSyncRecord)
VELT_RECORD_BYTES(SpectatorSyncRecord)
VELT_RECORD_BYTES(BulletSyncRecord)
VELT_RECORD_BYTES(StatsUpdateRecord)

#undef VELT_RECORD_BYTES

bool ReadWeaponsUpdate(BitStream& bs, WeaponsUpdateRecord& record) {
    uint8_t head[4];
    if (!bs.ReadBytes(head, 4)) return false;
    WeaponsUpdateRecord r;
    r.targetPlayerId = ReadU16(head);
    r.targetActorId = ReadU16(head + 2);
    // Counting entries from the bytes actually left (not from the packet length) keeps a
    // trailing fragment from being read as an entry past the end of the message.
    uint8_t entry[4];
    // At least 32 unread bits means one whole 4-byte entry remains.
    while (bs.GetNumberOfUnreadBits() >= 32) {
        if (!bs.ReadBytes(entry, 4)) break;
        const uint8_t slot = entry[0];
        // The entry's bytes are already consumed, so skipping an out-of-range slot moves on to the
        // next entry.
        if (slot >= kWeaponSlots) continue;
        r.present[slot] = true;
        r.weaponId[slot] = entry[1];
        r.ammo[slot] = ReadU16(entry + 2);
    }
    // A fresh record replaces the old one, so slots this update does not name read as not present.
    record = r;
    return true;
}

// ---- derived values -------------------------------------------------------------------------

uint32_t KeyStateOf(uint16_t keys, uint8_t additionalKeys) {
    // Indexed by the low two bits; keys never exceed 16 bits, so the addition acts as an OR.
    // Example: keys 0x0004 with additionalKeys 1 gives 0x10004.
    static constexpr uint32_t kExtra[4] = {0, 0x10000u, 0x20000u, 0x40000u};
    return uint32_t(keys) + kExtra[additionalKeys & 0x03u];
}

uint8_t PackHealthArmour(uint8_t health, uint8_t armour) {
    // Example: health 100 and armour 50 pack to 15 << 4 | 7 = 0xF7.
    return uint8_t(HealthNibble(health) << 4 | HealthNibble(armour));
}

void UnpackHealthArmour(uint8_t packed, uint8_t& health, uint8_t& armour) {
    health = NibbleValue(uint8_t(packed >> 4));
    armour = NibbleValue(uint8_t(packed & 0x0Fu));
}

float AimCameraZoom(const AimSyncRecord& record) {
    // Six bits map onto 35..70: 0 gives 35, 63 gives 70.
    return float(record.cameraZoom & 0x3Fu) / 63.0f * 35.0f + 35.0f;
}

// 0 gives 1.0 and 255 gives 2.0.
float AimAspectRatio(const AimSyncRecord& record) { return float(record.aspectRatio) / 255.0f + 1.0f; }

}  // namespace velt
