/*
 * Builds one fixture project and data cache for the whole process, then applies each fuzz input to
 * the cache as a value image and checks what holds afterwards. TheWorld creates both on first use,
 * silences logging, builds the tag tree and finds three tag indices by path. RunCacheInput and
 * CacheStartInputs both go through it, so every input sees the same cache. RunCacheInput sets the
 * guarded fields again before each run, applies the image as a SLAVE frame or a MASTER write, and
 * returns the first broken invariant. CacheStartInputs packs real value buffers into inputs of the
 * same layout.
 */
#include "fuzz/kest_cache_harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "kest/cache/server_data_cache.h"
#include "kest/exchange/fields_buffer.h"
#include "kest/server/project_loading.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/fixtureproject.h"
#include "kolt/manualtime.h"
#include "kolt/names/kernel_registration.h"
#include "vante/codepage.h"
#include "vante/log.h"

namespace kest_fuzz {

namespace {

using Bytes = std::vector<uint8_t>;

// Lines of the cache go nowhere: the fuzzer runs millions of inputs.
class QuietSinks : public vante::LogSinks {
public:
  // Empty bodies drop every event, console and debug line.
  void Event(int, int, std::string_view) override {}
  void Console(std::string_view) override {}
  void Debug(std::string_view) override {}
};

struct World {
  QuietSinks sinks;
  kolt_rec::Fixture f;
  std::unique_ptr<kest::TTCPServerDataCache> cache;
  // Tag indices looked up once by path; construction aborts if any is missing, so they are never
  // -1 afterwards.
  int count = 0, text = 0, setpoint = 0;
};

// Linear search over every tag's full path; -1 when none matches.
int IndexOf(kest::TTCPServerDataCache& c, const std::string& path) {
  for (int i = 0; i < c.Count(); ++i)
    if (c.Tags(i)->GetPath() == path) return i;
  return -1;
}

// One fixture project and one cache for the process: a program has one main project and one item tree.
World& TheWorld() {
  // Held by a function-local static pointer, so it is built on the first call only; teardown is
  // done by the atexit handler below rather than by a destructor.
  static World* w = [] {
    auto* made = new World;
    vante::SetLogSinks(&made->sinks);
    if (std::getenv("KEST_FUZZ_LOG"))
      vante::SetLogHook(
          [](std::string_view t, int) { std::fprintf(stderr, "%.*s\n", int(t.size()), t.data()); });
    vante::SetLogFilePaths("/dev/null", "/dev/null");
    // The same value CacheStartInputs uses as its stamp, so the starting images carry the
    // fixture's own time.
    kolt_rec::ManualTime::Install(45000.5);
    kolt_rec::RegisterRecordTypes();
    kolt::SelectMainProject();
    made->f = kolt_rec::BuildFixture(kolt::MainProject());
    for (kolt::TFB* fb : {static_cast<kolt::TFB*>(made->f.cnt), static_cast<kolt::TFB*>(made->f.val)})
      for (auto& s : fb->FieldStates) s.SendUp = 1;
    kest::ProjectLoaded = true;
    kest::ClientCacheOptions o;
    // A clock that always returns 0 keeps a run's result independent of real time.
    o.Clock = [] { return int64_t(0); };
    made->cache = std::make_unique<kest::TTCPServerDataCache>(o);
    if (!made->cache->BuildTagTree()) {
      std::fprintf(stderr, "kest cache fuzz: the fixture's tags could not be built\n");
      std::abort();
    }
    made->count = IndexOf(*made->cache, "Dev1.Mill.Cnt.Count");
    made->text = IndexOf(*made->cache, "Dev1.Mill.Val.Text");
    made->setpoint = IndexOf(*made->cache, "Dev1.Mill.Cnt.Setpoint");
    if (made->count < 0 || made->text < 0 || made->setpoint < 0) std::abort();
    // The blocks live in block memory, which the leak checker does not scan: what only they point to
    // would read as lost at exit. The cache goes first, then the project it indexes.
    std::atexit([] {
      w->cache.reset();
      kest::CleanProject(&kolt::MainProject());
    });
    return made;
  }();
  return *w;
}

// Copies the packed bytes out of the buffer; Size is read after Pack has run.
Bytes Pack(kest::TFieldsDataBuff& b) {
  const uint8_t* p = b.Pack();
  return Bytes(p, p + b.Size());
}

}  // namespace

std::string RunCacheInput(const uint8_t* data, size_t size) {
  // An empty input has no side byte and passes without touching the cache.
  if (size < 1) return {};
  World& w = TheWorld();
  kest::TTCPServerDataCache& c = *w.cache;
  const int tags = c.Count();
  // Only the low bit counts: 0x03 is a MASTER write, 0x02 a SLAVE frame.
  const bool asMaster = (data[0] & 1) != 0;
  // What no peer may write: a status, a designer's text, the SYSTEM flags that only the server sets.
  w.f.cnt->Count = 12345;
  const std::string text(kolt::StrView(w.f.val->Text));
  kolt::SimulationEnabled = 0;
  kest::HangMainLoop = 0;
  try {
    if (asMaster) {
      // A positive count from ApplyWriteImage with no tags at all is itself a fault.
      if (c.ApplyWriteImage(data + 1, size - 1) > 0 && tags == 0) return "applied without tags";
    } else {
      c.ApplyImage(data + 1, size - 1, true);
    }
  } catch (const std::exception& e) {
    return std::string("an exception escaped: ") + e.what();
  }
  // These structural checks hold on both sides.
  if (c.Count() != tags) return "the tag list changed";
  for (int i = 0; i < tags; ++i)
    if (c.Desc(i).TagIndex != i || c.Tags(i)->Index != i) return "a tag left its index";
  if (kolt::AccessLevel.load() > 4) return "SecureMode outside 0-4";
  if (kolt::SaveRequest.load() > 1) return "SavePrj not stored as 0/1";
  if (asMaster) {
    if (w.f.cnt->Count != 12345) return "a peer wrote a read-only field";
    if (std::string(kolt::StrView(w.f.val->Text)) != text) return "a peer wrote a read-only string";
    if (kolt::SimulationEnabled.load() != 0 || kest::HangMainLoop.load() != 0)
      return "a peer wrote a read-only SYSTEM tag";
  } else if (w.f.cnt->Count != 12345) {
    return "a SLAVE took a status its own middle level computes";
  }
  return {};
}

std::vector<CacheStartInput> CacheStartInputs() {
  World& w = TheWorld();
  kest::TTCPServerDataCache& c = *w.cache;
  std::vector<CacheStartInput> starts;
  // Each starting input is the side byte (0 or 1) followed by the packed image.
  auto add = [&](const std::string& name, bool asMaster, kest::TFieldsDataBuff& b) {
    Bytes bytes{uint8_t(asMaster ? 1 : 0)};
    const Bytes image = Pack(b);
    bytes.insert(bytes.end(), image.begin(), image.end());
    starts.push_back({name, bytes});
  };
  const double stamp = 45000.5;
  // Two images per side: frame_values, frame_strings_ref, write_values and write_strings_ref.
  for (bool asMaster : {false, true}) {
    const std::string side = asMaster ? "write_" : "frame_";
    kest::TFieldsDataBuff b;
    const int32_t v = 77;
    b.AddValue(&v, c.Desc(w.setpoint).Key(), stamp, kolt::dtInteger);
    const uint8_t save = 1, mode = 3;
    b.AddValue(&save, c.Desc(kest::kSysSavePrj).Key(), stamp, kolt::dtBoolean);
    b.AddValue(&mode, c.Desc(kest::kSysSecureMode).Key(), stamp, kolt::dtByte);
    add(side + "values", asMaster, b);
    // The buffer is cleared and reused for the second image of the same side.
    b.Clear();
    const kolt::FbString name(vante::Utf8ToCp1251("СЕРВЕР:c:\\db\\sys.gdb"));
    // Strings go into the image by handle; the same handle is sent both to the master database
    // name tag and to the text tag.
    const uint32_t h = name.Handle();
    b.AddValue(&h, c.Desc(kest::kSysMasterDbName).Key(), stamp, kolt::dtString);
    b.AddValue(&h, c.Desc(w.text).Key(), stamp, kolt::dtString);
    const uint32_t ref = kolt::PackRef(1, 2, 4);
    // The reference is addressed to the counter block by its GlobalId.
    b.AddRef(&ref, 1, w.f.cnt->GlobalId);
    add(side + "strings_ref", asMaster, b);
  }
  return starts;
}

}  // namespace kest_fuzz
