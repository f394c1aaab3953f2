/*
 * Feeds fuzzer bytes to the OPC client blocks in two ways. First the bytes are the text of a
 * simulated server's address space, which is parsed, browsed and asked for properties. Then the
 * same bytes are a stream of callback records driven into a live fixture. The fixture holds a
 * parameters block, read and write blocks bound to the simulated server, and a bystander read
 * block with no parameters. After each record a scan runs. At the end, group states, field types
 * and the untouched blocks are checked. Setup runs once per process with a fake clock advanced by
 * each scan. RunOpcInput also reports block memory the run keeps.
 */
#include "fuzz/opc_harness.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "blocks/opc/opc_registration.h"
#include "blocks/opc/opc_sim.h"
#include "blocks/opc/qvfbopc.h"
#include "blocks/opc/qvfbopcparam.h"
#include "blocks/opc/qvopcpom.h"
#include "blocks/opc/qvopcproperties.h"
#include "fuzz/link_controller.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/manualtime.h"
#include "kolt/names/kernel_registration.h"
#include "platform/blockmem.h"
#include "vante/exceptions.h"
#include "vante/winsys.h"

namespace opc_fuzz {

namespace {

using namespace blocks;
using namespace blocks::opc;

constexpr const char* kProgId = "Fuzz.Server.1";
constexpr const char* kFixtureSpace =
    "F.I4 I4 RW 1 192\nF.R4 R4 RW 1.5 192\nF.Str BSTR RW x 192\nF.Bool BOOL RW false 192\n"
    "F.UI2 UI2 RW 2 192\nF.I2 I2 RW 3 192\nF.UI1 UI1 RW 4 192\n";

std::atomic<int64_t> gMs{1000000};
// The millisecond counter is scaled by 1,000,000 for the time-stamp source.
vante::TimeStamp FuzzNow() { return gMs.load() * 1000000; }

void EnsureSetUp() {
  static std::once_flag once;
  std::call_once(once, [] {
    kolt_rec::ManualTime::Install(45000.0);
    kolt::RegisterKernelTypes();
    RegisterOpcBlocks();
    vante::SetTimeStampSource(&FuzzNow);
  });
}

struct FieldDef {
  const char* tag;
  uint8_t type;
  uint8_t access;
};
const FieldDef kReadFields[] = {{"F.I4", kolt::dtInteger, 15}, {"F.R4", kolt::dtReal, 15},
                                {"F.Str", kolt::dtString, 15}, {"F.Bool", kolt::dtBoolean, 15},
                                {"F.UI2", kolt::dtWord, 15},   {"F.I2", kolt::dtSmallint, 15},
                                {"F.UI1", kolt::dtByte, 15}};
const FieldDef kWriteFields[] = {{"F.I4", kolt::dtInteger, 8},
                                 {"F.R4", kolt::dtReal, 11},
                                 {"F.Str", kolt::dtString, 21},
                                 {"F.I2", kolt::dtSmallint, 21}};

template <size_t N>
TFBOPC* AddOpc(link_fuzz::Controller& c, uint16_t sub, kolt::TFB* param, const FieldDef (&fields)[N]) {
  auto* fb = static_cast<TFBOPC*>(c.Add(kolt::catData, sub));
  fb->Ref(1) = param ? link_fuzz::Controller::Ref(param) : 0;
  fb->SetNRefs(kOpcFixedFields + int(N));
  for (size_t k = 0; k < N; ++k) {
    // Field indexes are 1-based and follow the fixed fields; Infos and TagNames are 0-based, hence
    // i - 1.
    const int i = kOpcFixedFields + 1 + int(k);
    fb->SetFieldType(i, fields[k].type);
    fb->Infos[size_t(i - 1)].Name = "F" + std::to_string(i);
    fb->Infos[size_t(i - 1)].AccessKind = fields[k].access;
    fb->TagNames[size_t(i - 1)] = fields[k].tag;
  }
  fb->Fixed(kOpcRefreshRate) = 1;
  fb->InitAllFieldStates();
  return fb;
}

// Every field of a block: data type and value (a string's text).
std::string Snapshot(kolt::TFB* fb) {
  std::string out;
  for (int i = 1; i <= fb->NFields; ++i) {
    const int type = fb->FieldType(i);
    const void* p = fb->FieldByIndex(i);
    out += char(type);
    // A field with no storage adds only its type.
    if (!p) continue;
    if (type == kolt::dtString)
      out += std::string(kolt::StrView(*static_cast<const uint32_t*>(p))) + '\0';
    else
      out.append(static_cast<const char*>(p), size_t(kolt::DataTypeSize(type)));
  }
  return out;
}

struct Reader {
  const uint8_t* d;
  size_t n, pos = 0;
  bool Has(size_t k) const { return pos + k <= n; }
  // Reading past the end gives 0 instead of failing.
  uint8_t Byte() { return pos < n ? d[pos++] : 0; }
};

// The bytes as an address space: read, browsed, properties asked.
bool TryAddressSpace(const uint8_t* data, size_t size) {
  SimAddressSpace space;
  try {
    space = ParseAddressSpace(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const vante::EZul&) {
    return false;
  }
  // Text with over 300 items counts as parsed but is not served.
  if (space.Items.size() > 300) return true;
  auto sim = SimServer::Create(std::move(space));
  std::vector<std::string> branches, leaves;
  BrowseServer(*sim, branches, leaves, nullptr);
  kolt::TRefInfo realWrite{11, "x", "", 0, 0, 7, nullptr};
  branches.clear();
  leaves.clear();
  // The second browse passes a reference info, so both browse paths run.
  BrowseServer(*sim, branches, leaves, &realWrite);
  auto props = sim->ItemProperties();
  // Properties are asked for at most the first 20 items.
  for (size_t k = 0; k < sim->Space.Items.size() && k < 20; ++k) {
    const auto list = GetItemProperties(props.get(), sim->Space.Items[k].ItemID);
    for (const ItemProperty& p : list) (void)PropertyValueText(p);
    (void)CanonicalTypeOf(list);
  }
  return true;
}

std::string Run(const uint8_t* data, size_t size, RunResult& result) {
  result.parsed = TryAddressSpace(data, size);
  auto sim = SimServer::Create(ParseAddressSpace(kFixtureSpace));
  RegisterServerBackend(".", kProgId, [sim] { return sim; });
  // Frees the client and the backends on every way out of Run, thrown exceptions included.
  struct Cleanup {
    ~Cleanup() {
      FreeOpcClient();
      ClearServerBackends();
    }
  } cleanup;
  link_fuzz::Controller c(0);
  c.dev->Flags |= kolt::fbOnlySU;
  auto* param = static_cast<TFBOPCParam*>(c.Add(kolt::catMiddleLevel, kOpcParamSub));
  param->ServerName = kolt::FbString::FromUtf8(kProgId);
  TFBOPC* r = AddOpc(c, kOpcReadSub, param, kReadFields);
  TFBOPC* w = AddOpc(c, kOpcWriteSub, param, kWriteFields);
  // A read block with reference 0, which has no parameters block.
  TFBOPC* bystander = AddOpc(c, kOpcReadSub, nullptr, kReadFields);
  // Each scan advances the fake clock 10 ms and the manual time by 1, flushes the simulated
  // server, and then serves the project.
  auto scan = [&] {
    gMs += 10;
    kolt_rec::ManualTime::Advance(1);
    sim->Flush();
    c.prj.ServeProject();
  };
  c.prj.PrepareRun();
  c.prj.StartProject();
  for (int k = 0; k < 4; ++k) scan();
  if (!r->Connected() || !w->Connected()) return "the fixture did not connect";
  const std::string paramBefore = Snapshot(param), bystanderBefore = Snapshot(bystander);
  auto* group = static_cast<TOPCPomGroup*>(r->Group);
  Reader in{data, size};
  // A record is 5 header bytes: kind modulo 3, a master error bit, the claimed count, an entry
  // count capped at 32, and a group byte. Each entry needs 12 more bytes.
  while (in.Has(5)) {
    const uint8_t kind = in.Byte() % 3;
    const HRESULT master = (in.Byte() & 1) ? E_FAIL : S_OK;
    const uint32_t claimed = in.Byte();
    const size_t entries = std::min<size_t>(in.Byte(), 32);
    const uint8_t groupByte = in.Byte();
    std::vector<uint32_t> handles;
    std::vector<Variant> values;
    std::vector<uint16_t> qualities;
    std::vector<FileTime> stamps;
    std::vector<HRESULT> errors;
    for (size_t e = 0; e < entries && in.Has(12); ++e) {
      const uint8_t h = in.Byte();
      // Handle byte 255 stands for 0x7FFFFFFF; any other byte is the handle itself.
      handles.push_back(h == 255 ? 0x7FFFFFFFu : h);
      Variant v;
      v.vt = in.Byte();
      qualities.push_back(in.Byte());
      errors.push_back((in.Byte() & 1) ? E_FAIL : S_OK);
      std::memcpy(&v.raw, in.d + in.pos, 8);
      in.pos += 8;
      if (v.vt == VT_BSTR && in.Has(2)) {
        size_t len = in.Byte();
        len |= size_t(in.Byte()) << 8;
        // The string length is little-endian and cut to the bytes left.
        len = std::min(len, in.n - in.pos);
        v.str.assign(reinterpret_cast<const char*>(in.d + in.pos), len);
        in.pos += len;
      }
      values.push_back(std::move(v));
      stamps.push_back(FileTime(h) * 1000);
    }
    // Group byte 0 addresses the read block's real group; any other byte goes out as the group
    // handle as it stands.
    const uint32_t groupHandle = groupByte == 0 ? uint32_t(group->Group->Index) : groupByte;
    auto cb = group->Server->Callback();
    if (kind == 2)
      cb->OnWriteComplete(0, groupHandle, master, WriteResults{claimed, handles, errors});
    else if (kind == 1)
      cb->OnReadComplete(0, groupHandle, S_OK, master,
                         ItemStates{claimed, handles, values, qualities, stamps, errors});
    else
      cb->OnDataChange(0, groupHandle, S_OK, master,
                       ItemStates{claimed, handles, values, qualities, stamps, errors});
    ++result.records;
    scan();
    // After every record, both blocks' states must stay at 3 or below.
    if (r->Fixed(kOpcState) > 3 || w->Fixed(kOpcState) > 3) return "a group state out of range";
  }
  for (int k = 0; k < 3; ++k) scan();
  // Neither OPC block's own fields may change data type.
  for (TFBOPC* fb : {r, w})
    for (int i = kOpcFixedFields + 1; i <= fb->OwnFieldCount; ++i)
      if (fb->Infos[size_t(i - 1)].DataType !=
          (fb == r ? kReadFields : kWriteFields)[i - kOpcFixedFields - 1].type)
        return "a field changed its data type";
  if (Snapshot(param) != paramBefore) return "the parameters block's fields changed";
  if (Snapshot(bystander) != bystanderBefore) return "a block outside the group changed";
  return {};
}

std::vector<uint8_t> Entry(uint8_t handle, uint8_t vt, uint8_t quality, const void* value8,
                           const std::string& text = {}) {
  // The fourth byte is the error flag, and 0 gives S_OK.
  std::vector<uint8_t> b{handle, vt, quality, 0};
  const auto* p = static_cast<const uint8_t*>(value8);
  b.insert(b.end(), p, p + 8);
  if (vt == VT_BSTR) {
    b.push_back(uint8_t(text.size()));
    b.push_back(uint8_t(text.size() >> 8));
    b.insert(b.end(), text.begin(), text.end());
  }
  return b;
}

}  // namespace

RunResult RunOpcInput(const uint8_t* data, size_t size) {
  EnsureSetUp();
  RunResult result;
  for (int attempt = 0; attempt < 2; ++attempt) {
    result = RunResult{};
    const size_t blockBytes = platform::BlockAllocatedBytes();
    try {
      result.fault = Run(data, size, result);
    } catch (const std::exception& e) {
      result.fault = std::string("exception: ") + e.what();
    } catch (...) {
      result.fault = "unknown exception";
    }
    // A run that kept block memory is repeated once, and the fault stands only if the second run
    // keeps memory too. For example, 64 bytes kept the first time and none the second gives no
    // fault.
    if (!result.fault.empty() || platform::BlockAllocatedBytes() == blockBytes) break;
    result.fault = "block memory kept: " +
                   std::to_string(int64_t(platform::BlockAllocatedBytes()) - int64_t(blockBytes)) + " bytes";
  }
  return result;
}

std::vector<StartInput> OpcStartInputs() {
  std::vector<StartInput> out;
  const std::string space =
      "organization hierarchical\nKiln.Temp R4 R 20.5 192 ramp 100 0.5 range 0 100\nKiln.Fan.On BOOL RW true "
      "192 "
      "toggle 50\nMill.Name BSTR R \"мельница \"\"1\"\"\" 192\n";
  out.push_back({"address_space", std::vector<uint8_t>(space.begin(), space.end())});
  const int32_t i4 = 77;
  const float r4 = 2.5f;
  const int64_t zero = 0;
  std::vector<uint8_t> records;
  auto record = [&](uint8_t kind, uint8_t master, uint8_t claimed,
                    const std::vector<std::vector<uint8_t>>& entries) {
    // Group byte 0 aims each seed record at the fixture's real group.
    records.insert(records.end(), {kind, master, claimed, uint8_t(entries.size()), 0});
    for (const auto& e : entries) records.insert(records.end(), e.begin(), e.end());
  };
  uint8_t i4v[8] = {}, r4v[8] = {};
  std::memcpy(i4v, &i4, 4);
  std::memcpy(r4v, &r4, 4);
  record(0, 0, 3,
         {Entry(0, VT_I4, 192, i4v), Entry(1, VT_R4, 192, r4v), Entry(2, VT_BSTR, 192, &zero, "печь")});
  record(0, 0, 9, {Entry(0, VT_I4, 192, i4v)});  // claims more than it carries
  record(0, 1, 1, {Entry(0, VT_I4, 192, i4v)});  // a failed master error
  // A handle of 255, and an entry of a variant type the fixture's fields do not have.
  record(0, 0, 2, {Entry(255, VT_I4, 192, i4v), Entry(3, VT_DISPATCH, 192, i4v)});
  // A write completion whose single entry is all zeros.
  record(2, 0, 1, {Entry(0, 0, 0, &zero)});
  out.push_back({"records", records});
  return out;
}

}  // namespace opc_fuzz
