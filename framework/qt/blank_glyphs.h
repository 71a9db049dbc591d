// Characters that a face claims yet draws as nothing, and a face that draws them.
// WenQuanYi Micro Hei maps "℃", "℉" and the pinyin vowels with tones (ǎ ǐ ǒ ǔ ǘ ǚ ǜ), among a
// few more, to glyphs without an outline: the toolkit takes the face's word for it and never
// falls back, so the character stays blank. Internal to the Qt backend.
#pragma once

#include <QFont>
#include <QRawFont>
#include <QString>
#include <QStringList>
#include <QSyntaxHighlighter>
#include <QTextLayout>
#include <cstdint>
#include <vector>

class QTextDocument;

namespace fw::qt {

class BlankGlyphs {
 public:
  explicit BlankGlyphs(const QFont& font);

  // The family to draw `c` in when the font's face draws it blank; empty when the face draws
  // it, lacks it (the toolkit's own fallback serves then), or no face on the system does.
  QString FallbackFor(char32_t c);
  // The formats that set each blank character of `text` in a face that draws it.
  QList<QTextLayout::FormatRange> Formats(const QString& text);

 private:
  bool DrawsInk(const QRawFont& raw, char32_t c) const;

  QFont font_;
  QRawFont raw_;
  // For each character of the basic plane: 0 not looked at yet, 1 drawn by the face, else
  // 2 + the index of its fallback in families_. Past the plane, nothing is looked at.
  std::vector<std::uint16_t> state_;
  QStringList families_;
};

// Sets every blank character of a document in a face that draws it.
class BlankGlyphHighlighter : public QSyntaxHighlighter {
 public:
  BlankGlyphHighlighter(QTextDocument* document, const QFont& font);

 protected:
  void highlightBlock(const QString& text) override;

 private:
  BlankGlyphs glyphs_;
};

}  // namespace fw::qt
