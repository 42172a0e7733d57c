// A 100,000-vertex model: the binary load against reading the file and copying its
// vertex block (goal: within 2x), the JSON load against RapidJSON's parse of the same
// text (goal: within 1.5x). Compare each pair's times within one run.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/3d/Bundle3D.h"
#include "engine/base/FileSource.h"

namespace {

// Writes one generated model to disk in a binary and a JSON form, then times the engine's loader
// on each against a bare-bones reading of the same file. Files builds both forms from the same
// vertex and index arrays and installs Disk as the engine's file source. Loader and baseline
// therefore read the same bytes, and the baselines also fetch them through Disk. The files are
// made on the first call of files() and removed when the process ends.
constexpr int kVertices = 100000;
// Three position, three normal and two texture floats, the sum of the sizes in attribs.
constexpr int kFloatsPerVertex = 8;

// Only getDataFromFile reads the disk; the string and value-vector calls return empty results, so
// a loader has to fetch its bytes here.
class Disk : public ge::FileSource {
 public:
  std::string getStringFromFile(const std::string&) override { return ""; }
  ge::Data getDataFromFile(const std::string& filename) override {
    std::ifstream in(filename, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ge::Data data;
    data.copy(bytes.data(), static_cast<ssize_t>(bytes.size()));
    return data;
  }
  ge::ValueVector getValueVectorFromFile(const std::string&) override { return {}; }
};

// The engine is given the address of the disk member, so an instance must stay where it was built.
struct Files {
  std::string binary = "/tmp/zx_bench_model.g3b";
  std::string json = "/tmp/zx_bench_model.g3t";
  size_t vertexOffset = 0;
  Disk disk;

  Files() {
    ge::setFileSource(&disk);
    std::vector<float> vertices(static_cast<size_t>(kVertices) * kFloatsPerVertex);
    // Multiples of 0.25 up to 244 are exact in a float and have at most five digits, so %g writes
    // them to the JSON text without loss.
    for (size_t i = 0; i < vertices.size(); ++i) vertices[i] = static_cast<float>(i % 977) * 0.25f;
    std::vector<uint16_t> indices;
    // Gives 65,533 triangles, or 196,599 indices; the highest index is 65,534, which fits
    // uint16_t.
    for (int i = 0; i + 2 < 65535; ++i) indices.insert(indices.end(), {uint16_t(i), uint16_t(i + 1), uint16_t(i + 2)});

    std::string b;
    auto u32 = [&b](uint32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); };
    // Writes a length and then the characters with no terminator, so "mesh" takes 8 bytes.
    auto str = [&](const std::string& s) {
      u32(static_cast<uint32_t>(s.size()));
      b += s;
    };
    // The explicit length keeps the zero byte, at which a plain C string append would stop.
    b.append("C3B\0", 4);
    b += '\0';
    b += '\6';
    u32(1);
    str("mesh");
    u32(34);
    // The offset points just past itself: 22 bytes are written so far, the field takes 4, and the
    // mesh data starts at 26.
    u32(static_cast<uint32_t>(b.size() + 4));
    u32(1);
    u32(3);
    const std::pair<int, const char*> attribs[] = {
        {3, "VERTEX_ATTRIB_POSITION"}, {3, "VERTEX_ATTRIB_NORMAL"}, {2, "VERTEX_ATTRIB_TEX_COORD"}};
    for (const auto& a : attribs) {
      u32(static_cast<uint32_t>(a.first));
      str("GL_FLOAT");
      str(a.second);
    }
    // Counts floats, 800,000 of them, not vertices or bytes.
    u32(static_cast<uint32_t>(vertices.size()));
    // Must be taken right here, between the count and the block, as the copying baseline starts
    // reading at this offset.
    vertexOffset = b.size();
    b.append(reinterpret_cast<const char*>(vertices.data()), vertices.size() * 4);
    u32(1);
    str("part");
    u32(static_cast<uint32_t>(indices.size()));
    b.append(reinterpret_cast<const char*>(indices.data()), indices.size() * 2);
    const float box[6] = {0, 0, 0, 1, 1, 1};
    b.append(reinterpret_cast<const char*>(box), sizeof box);
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before anything loads it.
    std::ofstream(binary, std::ios::binary) << b;

    std::string j = "{\"version\":\"0.6\",\"meshes\":[{\"attributes\":[";
    for (int a = 0; a < 3; ++a) {
      j += std::string(a ? "," : "") + "{\"size\":" + std::to_string(attribs[a].first) +
           ",\"type\":\"GL_FLOAT\",\"attribute\":\"" + attribs[a].second + "\"}";
    }
    j += "],\"vertices\":[";
    char number[32];
    for (size_t i = 0; i < vertices.size(); ++i) {
      std::snprintf(number, sizeof number, "%s%g", i ? "," : "", vertices[i]);
      j += number;
    }
    j += "],\"parts\":[{\"id\":\"part\",\"indices\":[";
    for (size_t i = 0; i < indices.size(); ++i) j += (i ? "," : "") + std::to_string(indices[i]);
    j += "]}]}]}";
    std::ofstream(json) << j;
  }
  ~Files() {
    // Unhooks disk while it still exists; members are destroyed only after this body.
    ge::setFileSource(nullptr);
    std::remove(binary.c_str());
    std::remove(json.c_str());
  }
};

Files& files() {
  static Files f;
  return f;
}

// Callers evaluate files() for the path argument, so generating the model stays outside the timed
// loop.
void loadMeshes(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    ge::Bundle3D* bundle = ge::Bundle3D::createBundle();
    ge::MeshDatas meshes;
    bool ok = bundle->load(path) && bundle->loadMeshDatas(meshes);
    // The rest of the pass still runs after this call, so the bundle is destroyed on failure too.
    if (!ok) state.SkipWithError("model did not load");
    benchmark::DoNotOptimize(meshes.meshes.data());
    ge::Bundle3D::destroyBundle(bundle);
  }
}

void BM_BinaryReadAndCopyVertices(benchmark::State& state) {
  Files& f = files();
  for (auto _ : state) {
    ge::Data data = ge::fileSource().getDataFromFile(f.binary);
    std::vector<float> vertices(static_cast<size_t>(kVertices) * kFloatsPerVertex);
    // The block starts at byte 163, which is not a multiple of 4, so the floats are copied out
    // rather than read in place.
    std::memcpy(vertices.data(), data.getBytes() + f.vertexOffset, vertices.size() * 4);
    benchmark::DoNotOptimize(vertices.data());
  }
}
BENCHMARK(BM_BinaryReadAndCopyVertices)->Unit(benchmark::kMillisecond);

void BM_BinaryLoad(benchmark::State& state) { loadMeshes(state, files().binary); }
BENCHMARK(BM_BinaryLoad)->Unit(benchmark::kMillisecond);

void BM_JsonReadAndParse(benchmark::State& state) {
  Files& f = files();
  for (auto _ : state) {
    ge::Data data = ge::fileSource().getDataFromFile(f.json);
    // ParseInsitu overwrites its input and needs a terminating zero, so each pass parses a fresh
    // copy. The document's strings point into text, which therefore has to outlive doc.
    std::vector<char> text(data.getBytes(), data.getBytes() + data.getSize());
    text.push_back('\0');
    rapidjson::Document doc;
    doc.ParseInsitu(text.data());
    benchmark::DoNotOptimize(doc.IsObject());
  }
}
BENCHMARK(BM_JsonReadAndParse)->Unit(benchmark::kMillisecond);

void BM_JsonLoad(benchmark::State& state) { loadMeshes(state, files().json); }
BENCHMARK(BM_JsonLoad)->Unit(benchmark::kMillisecond);

}  // namespace
