// Figures for the file list kept between runs, with thousands of edited rows: the copy the main
// thread takes after a change, the text and the write made on the writer's thread, and the
// restore at start.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/FileList.h"
#include "app/StoredList.h"
#include "support/test_media.h"

namespace {

namespace fs = std::filesystem;
using namespace orvo;

// `rows` rows over a handful of real files, each with a trim, a crop and a text watermark.
void FillList(TFileList& list, int rows) {
  const std::string folder = testing::TestMediaDir() + "/list_bench";
  fs::create_directories(folder);
  for (int i = 0; i < rows; ++i) {
    const std::string path = folder + "/clip" + std::to_string(i) + ".avi";
    if (!fs::exists(path)) std::ofstream(path) << "x";
    const int row = list.AddRow(path, folder + "/out.avi", 60000000, "lbox");
    TlvFilesRecord& r = list.Record(row);
    r.TrimStart = 1000000;
    r.TrimLength = 5000000;
    r.CropTop = r.CropBottom = 8;
    auto mark = std::make_unique<TWmRec>();
    mark->Text = "(c) Orvo " + std::to_string(i);
    mark->EndSec = 10;
    r.WaterMarks.push_back(std::move(mark));
  }
}

std::string Folder() {
  const std::string folder = testing::TestMediaDir() + "/list_bench_config";
  fs::create_directories(folder);
  setenv("HOME", folder.c_str(), 1);
  return folder;
}

void BM_ListText(benchmark::State& state) {
  TFileList list;
  FillList(list, static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(StoredListText(list));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListText)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// What the main thread pays after a change: the copy the writer's thread makes the text from.
void BM_ListCopy(benchmark::State& state) {
  TFileList list;
  FillList(list, static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(StoredRows(list));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListCopy)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_ListWrite(benchmark::State& state) {
  TFileList list;
  FillList(list, static_cast<int>(state.range(0)));
  const std::string text = StoredListText(list);
  const std::string path = Folder() + "/filelist.json";
  for (auto _ : state) benchmark::DoNotOptimize(WriteFileAtomically(path, text, nullptr));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ListWrite)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_ListRestore(benchmark::State& state) {
  TFileList list;
  FillList(list, static_cast<int>(state.range(0)));
  const std::string folder = Folder();
  const std::string settings = folder + "/orvoswfconverter.ini";
  std::ofstream(settings) << "[settings]\nOutPutDir=" << folder << "/out\n";
  const std::string path = folder + "/filelist.json";
  WriteFileAtomically(path, StoredListText(list), nullptr);
  for (auto _ : state)
    benchmark::DoNotOptimize(RestoreStoredList(path, settings, folder + "/none.ini"));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListRestore)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
