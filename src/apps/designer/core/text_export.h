// The readable text listing of a project (".txt" in the save dialog): every controller, aggregate and
// block with its type, flags, field states, references, stored values and the type's own text, as
// aligned "key = value" lines nested by indentation and wrapped at 60 characters. Nothing reads it back.
// Written in Windows-1251 with CR LF between lines; a character the code page lacks becomes "?".
#pragma once

#include <string>
#include <vector>

namespace kolt {
class TAgr;
class TDevice;
class TFB;
}  // namespace kolt

namespace designer {

class TSaveText {
public:
  static constexpr int kLineWidth = 60;

  // The current project, every controller in slot order.
  void WriteProject();
  void WriteFB(kolt::TFB* fb);
  // The lines with CR LF between them (none after the last); file errors raise.
  void SaveToFile(const std::string& fileName);

  // The pairs and layout the writers above are made of.
  void AddPair(const std::string& key, const std::string& value);
  void Flush();
  void BlankLine();
  void Indent();
  void Outdent();
  // Windows-1251 lines written so far (pending pairs not included).
  const std::vector<std::string>& Lines() const { return lines_; }
  // All lines joined as the file holds them.
  std::string Text() const;

private:
  void WritePair(const std::string& key, const std::string& value);

  std::vector<std::string> lines_;
  std::vector<std::string> keys_, values_;  // pending, Windows-1251
  std::string indent_;
  kolt::TDevice* device_ = nullptr;
  kolt::TAgr* agr_ = nullptr;
};

// Writes the current project's listing to the file.
void SaveProjectAsText(const std::string& fileName);

}  // namespace designer
