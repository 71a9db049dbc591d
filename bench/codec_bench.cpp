// The receive path decodes every chunk that arrives: the cost of the stream decoder per
// chunk, for text that is mostly ASCII with Chinese in it, and for Chinese alone.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "system/codec.h"

namespace {

// A board's log line: ASCII with "串口" (two-byte codes) and U+00E5 (a four-byte code).
std::string LogText(std::size_t size) {
  const std::string line =
      "[00:12:34.567] \xB4\xAE\xBF\xDA rx=1024 tx=2048 \x81\x30\x8A\x32 ok\r\n";
  std::string text;
  while (text.size() < size) text += line;
  text.resize(size);
  return text;
}

std::string ChineseText(std::size_t size) {
  std::string text;
  while (text.size() < size) text += "\xB4\xAE\xBF\xDA\xCA\xFD\xBE\xDD";
  text.resize(size);
  return text;
}

// Feeds the text in chunks of state.range(0) bytes; a character split between chunks
// comes out with the next.
void Stream(benchmark::State& state, const std::string& text) {
  const auto chunk = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    sys::GbStreamDecoder decoder;
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size(); i += chunk)
      out += decoder.Feed(std::string_view(text).substr(i, chunk)).size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_StreamLog(benchmark::State& state) {
  static const std::string text = LogText(1 << 20);
  Stream(state, text);
}
BENCHMARK(BM_StreamLog)->Arg(16)->Arg(256)->Arg(4096);

void BM_StreamChinese(benchmark::State& state) {
  static const std::string text = ChineseText(1 << 20);
  Stream(state, text);
}
BENCHMARK(BM_StreamChinese)->Arg(16)->Arg(256)->Arg(4096);

void BM_Utf8ToGb(benchmark::State& state) {
  static const std::string utf8 = sys::GbToUtf8(LogText(1 << 20));
  for (auto _ : state) benchmark::DoNotOptimize(sys::Utf8ToGb(utf8));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * utf8.size()));
}
BENCHMARK(BM_Utf8ToGb);

}  // namespace

BENCHMARK_MAIN();
