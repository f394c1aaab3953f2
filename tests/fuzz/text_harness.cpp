// Text the programs read from files: INI files (filter files, INI pages), the text stream with its code
// pages, the registry hives, and the kernel's memory streams.
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "fuzz/fuzz_targets.h"
#include "kolt/files/qvfile.h"
#include "platform/registry.h"
#include "vante/ansi.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"
#include "vante/inistore.h"
#include "vante/stream.h"
#include "vante/textcase.h"

namespace kolt_fuzz {

namespace {

namespace fs = std::filesystem;

const fs::path& TempDir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("kolt_fuzz_text_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// The section names of an encoded INI file, from its "[name]" lines.
std::vector<std::string> SectionsOf(const std::string& encoded) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < encoded.size()) {
    size_t eol = encoded.find("\r\n", at);
    if (eol == std::string::npos) eol = encoded.size();
    const std::string line = encoded.substr(at, eol - at);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']')
      out.push_back(line.substr(1, line.size() - 2));
    at = eol + 2;
  }
  return out;
}

// Every section, key and value of an INI file, in order.
std::string Contents(vante::IniFile& ini, const std::string& encoded) {
  std::string out;
  for (const std::string& section : SectionsOf(vante::Cp1251ToUtf8(encoded))) {
    out += "[" + section + "]\n";
    for (const std::string& key : ini.ReadKeys(section))
      out += key + "=" + ini.ReadString(section, key, "") + "\n";
  }
  return out;
}

}  // namespace

// Whatever is read can be written back, and the written file reads the same.
std::string RunIniInput(const uint8_t* data, size_t size) {
  std::string fault;
  const std::string kept = Checked("ini", [&] {
    vante::IniFile ini((TempDir() / "fuzz.ini").string());
    ini.Decode(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string first = ini.Encode();
    try {
      for (const std::string& section : SectionsOf(vante::Cp1251ToUtf8(first)))
        for (const std::string& key : ini.ReadKeys(section))
          ini.WriteString(section, key, ini.ReadString(section, key, ""));
    } catch (const vante::EAssertionFailed& e) {
      fault = "ini: a value read cannot be written back: " + e.Text();
      return;
    }
    vante::IniFile again((TempDir() / "fuzz_again.ini").string());
    again.Decode(first);
    if (Contents(again, first) != Contents(ini, first)) fault = "ini: the written file reads differently";
  });
  return fault.empty() ? kept : fault;
}

// Byte 0 chooses the code-page mode; the rest is the file. Every line is read, the reader stops, and the
// lines written back read as as many lines.
std::string RunTextStreamInput(const uint8_t* data, size_t size) {
  if (size == 0) return {};
  std::string fault;
  const std::string kept = Checked("text stream", [&] {
    const int mode = data[0] % 3;
    vante::TMemoryStream in;
    in.WriteBuffer(data + 1, int64_t(size - 1));
    in.SetPosition(0);
    std::vector<std::string> lines;
    {
      auto reader = vante::TTextStream::CreateOnStream(in, mode);
      std::string line;
      while (reader->ReadLine(line)) {
        lines.push_back(line);
        if (lines.size() > size + 1) {
          fault = "text stream: more lines than bytes";
          return;
        }
      }
    }
    vante::TMemoryStream out;
    {
      auto writer = vante::TTextStream::CreateOnStream(out, mode);
      for (const std::string& l : lines) writer->WriteLine(l);
      writer->Flush();
    }
    out.SetPosition(0);
    auto reader = vante::TTextStream::CreateOnStream(out, mode);
    std::string line;
    size_t n = 0;
    while (reader->ReadLine(line)) ++n;
    if (n != lines.size())
      fault = "text stream: " + std::to_string(lines.size()) + " lines written read as " + std::to_string(n);
  });
  return fault.empty() ? kept : fault;
}

// The input is the machine hive. Whatever is read stays as it was when a value is written beside it.
std::string RunRegistryInput(const uint8_t* data, size_t size) {
  static const bool env = (::setenv("KEST_REGISTRY_DIR", TempDir().c_str(), 1), true);
  (void)env;
  const fs::path file = platform::HiveFilePath(platform::Hive::LocalMachine);
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), std::streamsize(size));
  std::function<void(const platform::RegistryKey&, std::string&, int)> dump =
      [&](const platform::RegistryKey& k, std::string& out, int depth) {
        out += "[" + k.Path() + "]\n";
        for (const std::string& v : k.ValueNames()) {
          switch (*k.GetValueType(v)) {
            case platform::ValueType::String: out += v + "=" + k.ReadString(v) + "\n"; break;
            case platform::ValueType::Dword: out += v + "#" + std::to_string(k.ReadDword(v)) + "\n"; break;
            case platform::ValueType::Binary:
              out += v + ":" + std::to_string(k.ReadBinary(v).size()) + "\n";
              break;
          }
        }
        if (depth < 32)
          for (const std::string& sub : k.SubKeyNames())
            if (auto child = k.OpenSubKey(sub)) dump(*child, out, depth + 1);
      };
  std::string fault;
  try {
    auto root = platform::RegistryKey::Open(platform::Hive::LocalMachine, "");
    if (!root) return {};
    std::string before, after;
    for (const std::string& sub : root->SubKeyNames())
      if (auto k = root->OpenSubKey(sub); k && !vante::SameText(sub, "FuzzProbe")) dump(*k, before, 0);
    platform::RegistryKey::Create(platform::Hive::LocalMachine, "FuzzProbe").WriteDword("Seen", 1);
    for (const std::string& sub : root->SubKeyNames())
      if (auto k = root->OpenSubKey(sub); k && !vante::SameText(sub, "FuzzProbe")) dump(*k, after, 0);
    if (before != after) fault = "registry: a write beside them changed values read before";
  } catch (const platform::RegistryError&) {
    // A hive that does not parse is refused, for reads and writes alike.
  } catch (const std::exception& e) {
    fault = std::string("registry: an exception of another kind escaped: ") + e.what();
  }
  return fault;
}

// Byte 0: the size of a memory buffer's own storage (0: none). Then operations of three bytes: the
// operation (bits 0-1: read, write, skip, seek to the count; bit 2: on the growable memory stream
// instead of the buffer; bit 3: a read, then a write of the same count) and a count word. A stream never
// stands beyond its bytes and never grows beyond what was written to it.
std::string RunMemStreamInput(const uint8_t* data, size_t size) {
  if (size == 0) return {};
  std::string fault;
  const std::string kept = Checked("memory streams", [&] {
    kolt::TQVMemBuf buf{static_cast<uint16_t>(data[0])};
    kolt::TQVMemStream grow;
    std::vector<uint8_t> scratch(65536);
    size_t written = 0;
    for (size_t at = 1; at < size; at += 3) {
      const uint8_t op = data[at];
      const uint16_t count =
          uint16_t((at + 1 < size ? data[at + 1] : 0) | (at + 2 < size ? data[at + 2] << 8 : 0));
      kolt::TQVStream& s = (op & 4) ? static_cast<kolt::TQVStream&>(grow) : buf;
      try {
        if (op & 8) {
          s.Read(scratch.data(), count);
          s.Write(scratch.data(), count);
          if (op & 4) written += count;
        } else {
          switch (op & 3) {
            case 0: s.Read(scratch.data(), count); break;
            case 1:
              s.Write(scratch.data(), count);
              if (op & 4) written += count;
              break;
            case 2: s.Skip(count); break;
            default: s.Seek(count); break;
          }
        }
      } catch (const kolt::EReadError&) {}
      if (buf.Position() > buf.Size()) fault = "memory buffer: position beyond its size";
      if (grow.Position() > grow.Size() || grow.Size() > written) fault = "memory stream: beyond its bytes";
      if (!fault.empty()) return;
    }
  });
  return fault.empty() ? kept : fault;
}

}  // namespace kolt_fuzz
