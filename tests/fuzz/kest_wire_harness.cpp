/*
 * Runs three wire decoders on fuzzer bytes and checks each answer against the very bytes it came
 * from. The first broken invariant comes back as text, together with a count of what was taken.
 * RunWireInput picks the decoder from the first byte. The frame reader is fed its stream in
 * pieces, and every frame it yields is encoded again and compared with the wire. A decoded
 * datagram must encode back byte for byte. An unpacked value image must pack and unpack to the
 * same records and lines. WireStartInputs builds the seed corpus with the same encoders, each seed
 * paired with the count RunWireInput must report for it.
 */
#include "fuzz/kest_wire_harness.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "kest/exchange/command_channel.h"
#include "kest/exchange/fields_buffer.h"
#include "kest/exchange/frame.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"

namespace kest_fuzz {

namespace {

using Bytes = std::vector<uint8_t>;

RunResult Frames(const uint8_t* data, size_t size) {
  RunResult r;
  if (size < 1) return r;
  // The piece size runs from 1 to 64. For example, a first byte of 70 gives 70 % 64 + 1 = 7-byte
  // pieces.
  const size_t piece = 1 + data[0] % 64;
  const uint8_t* wire = data + 1;
  const size_t len = size - 1;
  kest::FrameReader reader;
  size_t fed = 0, consumed = 0;
  bool bad = false;
  // Once the reader reports a broken stream, the rest of the bytes are not fed.
  while (fed < len && !bad) {
    size_t room = 0;
    uint8_t* p = reader.Space(room);
    // With bytes still to feed and no room offered, the stream could never advance, so this is a
    // fault rather than a loop.
    if (room == 0) return {"no room to read into", r.accepted};
    // For example, with room 4096, piece 7 and 3 bytes left, this copies 3.
    const size_t n = std::min({room, piece, len - fed});
    std::memcpy(p, wire + fed, n);
    reader.Commit(n);
    fed += n;
    // Every complete frame is drained after each commit before more bytes go in; NeedMore is the
    // only way back to feeding.
    for (;;) {
      const kest::FrameReader::Status st = reader.Next();
      if (st == kest::FrameReader::Status::NeedMore) break;
      if (st != kest::FrameReader::Status::Frame) {
        // Any status other than Frame or NeedMore counts as an error, and it must be sticky:
        // asking again has to give the same status.
        if (reader.Next() != st) return {"a bad stream did not stay bad", r.accepted};
        bad = true;
        break;
      }
      const kest::TFrameHeader& h = reader.Header();
      if (h.Command < 0 || h.Command > kest::kMaxFrameCommand || h.Size < 0 ||
          h.Size > kest::kMaxFramePayload || !kest::IsFrameDateTime(h.DateTime))
        return {"a frame out of bounds was taken", r.accepted};
      // consumed counts the bytes of the frames taken so far, so a frame must end within what has
      // been fed.
      const size_t whole = kest::kFrameHeaderSize + size_t(h.Size);
      if (consumed + whole > fed) return {"a frame beyond the bytes received", r.accepted};
      uint8_t header[kest::kFrameHeaderSize];
      kest::EncodeFrameHeader(h.Command, h.Size, h.DateTime, header);
      // Comparing at wire + consumed proves the frames lie back to back from the stream's start,
      // with no byte skipped, and that the header encodes canonically.
      if (std::memcmp(header, wire + consumed, sizeof header) != 0)
        return {"the header does not encode back", r.accepted};
      if (h.Size > 0 &&
          std::memcmp(reader.Payload(), wire + consumed + kest::kFrameHeaderSize, size_t(h.Size)) != 0)
        return {"the payload is not the bytes sent", r.accepted};
      consumed += whole;
      ++r.accepted;
    }
  }
  // After a clean end, whatever is not in a frame must still be held. For example, 30 bytes fed
  // with 24 in frames leaves 6 buffered.
  if (!bad && reader.Buffered() != fed - consumed) return {"bytes lost between frames", r.accepted};
  // Capacity may exceed the largest whole frame by at most 64 KiB.
  if (reader.Capacity() > size_t(kest::kMaxFramePayload) + kest::kFrameHeaderSize + 64 * 1024)
    return {"the buffer grew past the largest frame", r.accepted};
  return r;
}

RunResult Datagram(const uint8_t* data, size_t size) {
  RunResult r;
  kest::TDatagram d;
  // A refused datagram is not a fault; only what is decoded is held to the checks.
  if (kest::DecodeDatagram(data, size, d) != kest::DatagramCheck::Ok) return r;
  r.accepted = 1;
  const auto back = kest::EncodeDatagram(d.Command, d.ReplyWanted, d.Record);
  // What the decoder took must encode back to the same bytes; the undefined rest is written 0.
  const size_t hostEnd = 6 + 5 + d.Record.Host.size(), projectEnd = 6 + 23 + d.Record.Project.size();
  for (size_t i = 0; i < kest::kDatagramSize; ++i) {
    const bool undefined = (i >= hostEnd && i < 6 + 20) || i >= projectEnd;
    // Byte 1 comes back as 0 or 1, so an input 7 there is expected as 1.
    const uint8_t want = i == 1 ? uint8_t(data[1] != 0) : undefined ? 0 : data[i];
    if (back[i] != want) return {"the datagram does not encode back at byte " + std::to_string(i), 1};
  }
  // A decoded host may hold only upper-case letters, digits, '-' and '_'.
  for (char c : d.Record.Host)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return {"a host character that makes no path", 1};
  return r;
}

RunResult ValueImage(const uint8_t* data, size_t size) {
  RunResult r;
  kest::TFieldsDataBuff b;
  if (!b.Unpack(data, size)) {
    // A refused image must leave the buffer with no records and no lines.
    if (b.Count() != 0 || b.Strings().Count() != 0) return {"a refused image left contents", 0};
    return r;
  }
  r.accepted = b.Count();
  // When records were taken, the unpacked size must be the whole input.
  if (b.Count() > 0 && b.Size() != size) return {"the unpacked size is not the image's", r.accepted};
  std::vector<kest::TValueRecord> records;
  for (int i = 0; i < b.Count(); ++i) {
    records.push_back(b.Record(i));
    // Records are copied before Pack, so the round trip compares against what the first unpack
    // gave.
    try {
      (void)b.StringOf(records.back());  // any line number: answered or refused, never read past
    } catch (const vante::EListError&) {}
  }
  // No line may hold CR or LF.
  for (int i = 0; i < b.Strings().Count(); ++i)
    if (b.Strings().At(i).find_first_of("\r\n") != std::string::npos)
      return {"a line holds a line break", r.accepted};
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> l;
    for (int i = 0; i < b.Strings().Count(); ++i) l.push_back(b.Strings().At(i));
    return l;
  }();
  const uint8_t* packed = b.Pack();
  const Bytes image(packed, packed + b.Size());
  kest::TFieldsDataBuff again;
  if (!again.Unpack(image.data(), image.size())) return {"a packed image is refused", r.accepted};
  if (again.Count() != int(records.size())) return {"records lost in a round trip", r.accepted};
  for (int i = 0; i < again.Count(); ++i)
    if (std::memcmp(again.Record(i).Value, records[size_t(i)].Value, 4) != 0 ||
        again.Record(i).TagIndex != records[size_t(i)].TagIndex ||
        again.Record(i).GlobalId != records[size_t(i)].GlobalId ||
        again.Record(i).FldInd != records[size_t(i)].FldInd)
      return {"a record changed in a round trip", r.accepted};
  // An image with no records is not held to its lines.
  if (again.Count() > 0) {
    if (again.Strings().Count() != int(lines.size())) return {"lines lost in a round trip", r.accepted};
    for (size_t i = 0; i < lines.size(); ++i) {
      // The format's own rule: one NUL after a line break is skipped, so a line that begins with
      // NUL loses it on the way.
      const std::string& want = lines[i];
      const std::string got = again.Strings().At(int(i));
      // The first line must match exactly. For example, a second line "\0ab" may come back as
      // "ab".
      const bool ok = got == want || (i > 0 && !want.empty() && want[0] == '\0' && got == want.substr(1));
      if (!ok) return {"a line changed in a round trip", r.accepted};
    }
  }
  return r;
}

}  // namespace

RunResult RunWireInput(const uint8_t* data, size_t size) {
  // Byte 0 modulo 3 selects the decoder; for example, 5 goes to ValueImage. The rest is that
  // decoder's input, and any std::exception becomes a fault with 0 taken.
  if (size == 0) return {};
  try {
    switch (data[0] % 3) {
      case 0: return Frames(data + 1, size - 1);
      case 1: return Datagram(data + 1, size - 1);
      default: return ValueImage(data + 1, size - 1);
    }
  } catch (const std::exception& e) {
    return {std::string("exception: ") + e.what(), 0};
  }
}

std::vector<StartInput> WireStartInputs() {
  auto frame = [](int32_t code, const Bytes& payload) {
    Bytes f(kest::kFrameHeaderSize);
    // Every seed frame carries the date-time 45000.5.
    kest::EncodeFrameHeader(code, int32_t(payload.size()), 45000.5, f.data());
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
  };
  auto with = [](uint8_t selector, std::initializer_list<Bytes> parts) {
    Bytes b{selector};
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
  };
  std::vector<StartInput> starts;
  // Frames: a ping, then a readiness answer and a snapshot, in chunks of 7 bytes; a broken one.
  starts.push_back({"frames_ping", with(0, {{0}, frame(3, {})}), 1});
  starts.push_back({"frames_stream", with(0, {{6}, frame(5, {1}), frame(6, Bytes(40, 9)), frame(3, {})}), 3});
  Bytes flipped = frame(4, {1, 2});
  // Flipping a bit in the second frame's header leaves only the first frame taken, with 64-byte
  // pieces.
  flipped[5] ^= 4;
  starts.push_back({"frames_bad_crc", with(0, {{63}, frame(3, {}), flipped}), 1});

  // Datagrams: a SLAVE's request, a MASTER's reply, an announcement.
  kest::TServerRecord r;
  r.Port = 19020;
  r.Host = "SRV-A";
  r.Kind = kest::kCmdKindSlave;
  r.Project = vante::Utf8ToCp1251("Цех1");
  auto datagram = [](uint8_t command, bool reply, const kest::TServerRecord& rec) {
    const auto d = kest::EncodeDatagram(command, reply, rec);
    return Bytes(d.begin(), d.end());
  };
  starts.push_back({"datagram_request", with(1, {datagram(1, true, r)}), 1});
  r.Host = "SRV-B";
  r.Kind = kest::kCmdKindMaster;
  r.Priority = 1;
  starts.push_back({"datagram_reply", with(1, {datagram(1, false, r)}), 1});
  starts.push_back({"datagram_announce", with(1, {datagram(4, false, r)}), 1});

  // A value image: an integer, a string, a reference.
  kest::TFieldsDataBuff b;
  const int32_t v = 42;
  kolt::FbString text(vante::Utf8ToCp1251("Мельница"));
  // The string's handle goes in as the value of a string record.
  const uint32_t handle = text.Handle(), ref = 0x01020304;
  b.AddValue(&v, {7, 2, 10}, 45000.5, kolt::dtInteger);
  b.AddValue(&handle, {7, 3, 11}, 45000.5, kolt::dtString);
  b.AddRef(&ref, 1, 7);
  const uint8_t* image = b.Pack();
  starts.push_back({"values", with(2, {Bytes(image, image + b.Size())}), 3});

  // Bytes ValueImage must get through with no record taken and no fault.
  starts.push_back({"noise", with(2, {Bytes{1, 0, 0, 0, 9, 0, 0, 0, 0x41, 0x0D}}), 0});
  return starts;
}

}  // namespace kest_fuzz
