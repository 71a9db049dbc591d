/*
 * Finds characters that a font claims but draws empty, and names a family that does draw them.
 * Formats asks FallbackFor about the characters outside ASCII; FallbackFor tests the font's own
 * face with DrawsInk, then searches the installed families and keeps the answer in state_, so the
 * costly search runs once per character and object. The highlighter feeds document blocks through
 * the same Formats.
 */
#include "framework/qt/blank_glyphs.h"

#include <QChar>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QPainterPath>
#include <QTextCharFormat>

namespace fw::qt {
namespace {

constexpr std::uint16_t kUnknown = 0;
constexpr std::uint16_t kDrawn = 1;
constexpr std::uint16_t kFirstFallback = 2;

}  // namespace

BlankGlyphs::BlankGlyphs(const QFont& font)
    : font_(font), raw_(QRawFont::fromFont(font)), state_(0x10000, kUnknown) {}

bool BlankGlyphs::DrawsInk(const QRawFont& raw, char32_t c) const {
  const QList<quint32> glyphs = raw.glyphIndexesForString(QString::fromUcs4(&c, 1));
  // Index 0 is the glyph for missing characters; its box would pass for ink.
  if (glyphs.size() != 1 || glyphs[0] == 0) return false;
  if (!raw.pathForGlyph(glyphs[0]).isEmpty()) return true;
  // A bitmap face has no outlines: its coverage map tells instead.
  const QImage alpha = raw.alphaMapForGlyph(glyphs[0]);
  for (int y = 0; y < alpha.height(); ++y)
    for (int x = 0; x < alpha.width(); ++x) {
      const int coverage = alpha.format() == QImage::Format_Indexed8 ? alpha.pixelIndex(x, y)
                                                                     : qAlpha(alpha.pixel(x, y));
      if (coverage != 0) return true;
    }
  return false;
}

QString BlankGlyphs::FallbackFor(char32_t c) {
  if (c >= state_.size()) return {};
  std::uint16_t& state = state_[c];
  if (state == kUnknown) {
    // Set before the search, so a character without a fallback is settled too and later calls skip
    // the walk.
    state = kDrawn;
    const QChar ch(static_cast<char16_t>(c));
    // Spaces, controls and combining marks draw nothing of their own by right.
    const bool visible = ch.isPrint() && !ch.isSpace() && !ch.isMark() && !ch.isSurrogate();
    if (visible && raw_.supportsCharacter(c) && !DrawsInk(raw_, c)) {
      for (const QString& family : QFontDatabase::families()) {
        QFont candidate(font_);
        candidate.setFamily(family);
        // Font matching may substitute another family, whose ink would then be credited to this
        // name.
        if (QFontInfo(candidate).family() != family) continue;
        const QRawFont raw = QRawFont::fromFont(candidate);
        if (!raw.supportsCharacter(c) || !DrawsInk(raw, c)) continue;
        int index = static_cast<int>(families_.indexOf(family));
        if (index < 0) {
          families_.append(family);
          index = static_cast<int>(families_.size()) - 1;
        }
        // A character drawn by the second name in families_ gets 2 + 1 = 3, and the return below
        // turns 3 back into index 1. Stored states point at names by position, so the list may
        // only grow.
        state = static_cast<std::uint16_t>(kFirstFallback + index);
        break;
      }
    }
  }
  return state >= kFirstFallback ? families_[state - kFirstFallback] : QString();
}

BlankGlyphHighlighter::BlankGlyphHighlighter(QTextDocument* document, const QFont& font)
    : QSyntaxHighlighter(document), glyphs_(font) {}

QList<QTextLayout::FormatRange> BlankGlyphs::Formats(const QString& text) {
  QList<QTextLayout::FormatRange> ranges;
  // Counts UTF-16 units, as start and length do. Halves of a surrogate pair get an empty name and
  // are passed over.
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar ch = text[i];
    // Plain ASCII is the bulk of what arrives; the faces draw it.
    if (ch.unicode() < 0x80) continue;
    const QString family = FallbackFor(ch.unicode());
    if (family.isEmpty()) continue;
    QTextLayout::FormatRange range;
    range.start = static_cast<int>(i);
    range.length = 1;
    range.format.setFontFamilies(QStringList{family});
    ranges.push_back(range);
  }
  return ranges;
}

void BlankGlyphHighlighter::highlightBlock(const QString& text) {
  for (const auto& range : glyphs_.Formats(text))
    setFormat(range.start, range.length, range.format);
}

}  // namespace fw::qt
