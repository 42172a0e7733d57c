// Mesh files read and written against VTK's OBJ writer and tinyobjloader, and the mesh
// signed distances against VTK's implicit poly data distance.
#include <gtest/gtest.h>
#include <tiny_obj_loader.h>
#include <vtkCellArray.h>
#include <vtkCommand.h>
#include <vtkIdList.h>
#include <vtkImplicitPolyDataDistance.h>
#include <vtkNew.h>
#include <vtkOBJWriter.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkSphereSource.h>
#include <vtkTriangleFilter.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/qPane/qLib/CMeshReader.h"
#include "desktop/qPane/qLib/CMeshWriter.h"
#include "desktop/qPane/qPane/numerics/CGeometryCalc.h"
#include "tests/desktop/qPane/qPane/numerics/meshFixtures.h"
#include "tests/support/TempDir.h"

namespace {

// Counts the error events a VTK object raises.
struct ErrorCounter : vtkCommand {
  // vtkNew creates its object through a static New and later drops the reference, so the command
  // has to come from the heap.
  static ErrorCounter* New() { return new ErrorCounter; }
  // The call data of an ErrorEvent is the message text, which makes the cast valid. Observe no
  // other event with this command, since other events pass other data.
  void Execute(vtkObject*, unsigned long, void* text) override {
    ++count;
    last = static_cast<const char*>(text);
  }
  int count = 0;
  std::string last;
};

// The smart pointer holds its own reference, so the mesh outlives the reader that made it.
struct ReadResult {
  vtkSmartPointer<vtkPolyData> mesh;
  int errors = 0;
  std::string error;
};

ReadResult readText(const zxtest::TempDir& dir, const std::string& text) {
  const std::string path = dir.path() + "/mesh.obj";
  // The stream is a temporary that closes at the end of this statement, so the text is on disk
  // before the reader opens the file. Each call overwrites the same file.
  std::ofstream(path) << text;
  // New already returns a counted reference; Take adopts it without adding another, which would
  // leak the reader.
  vtkSmartPointer<CMeshReader> reader = vtkSmartPointer<CMeshReader>::Take(CMeshReader::New());
  vtkNew<ErrorCounter> errors;
  reader->AddObserver(vtkCommand::ErrorEvent, errors);
  reader->SetFileName(path.c_str());
  reader->Update();
  ReadResult r;
  r.mesh = reader->GetOutput();
  r.errors = errors->count;
  r.error = errors->last;
  return r;
}

// Returns the polygons in file order as lists of zero-based point ids, so that two meshes can be
// compared with one equality. InitTraversal must come first, because the cell array remembers its
// reading position.
std::vector<std::vector<vtkIdType>> cells(vtkPolyData* mesh) {
  std::vector<std::vector<vtkIdType>> out;
  vtkNew<vtkIdList> ids;
  vtkCellArray* polys = mesh->GetPolys();
  if (!polys) return out;
  polys->InitTraversal();
  while (polys->GetNextCell(ids)) {
    std::vector<vtkIdType> c;
    for (vtkIdType k = 0; k < ids->GetNumberOfIds(); ++k) c.push_back(ids->GetId(k));
    out.push_back(c);
  }
  return out;
}

// The three blocks are joined in front of the face lines, so each case has three points with
// matching numbers for texture coordinates and normals.
const char* kThree = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
const char* kTex = "vt 0 0\nvt 1 0\nvt 0 1\n";
const char* kNormals = "vn 0 0 1\nvn 0 0 1\nvn 0 0 1\n";

TEST(MeshReader, FaceFormsAndCases) {
  zxtest::TempDir dir;
  // When the texture number of a corner equals its vertex number, the array follows the points. In
  // f 1/2 2/3 3/1 they differ, so the mesh is built from the face corners, and a later plain f 1 2
  // 3 is skipped, which leaves one face. Three texture coordinates cannot serve four points, so
  // that array is dropped, while surplus entries are kept. A vertex line counts only with the
  // keyword in the first column and a blank after it, so the indented and the tabbed one add no
  // point.
  struct Case {
    const char* name;
    std::string text;
    int points, faces, tcoords, normals;
  } cases[] = {
      {"plain", std::string(kThree) + "f 1 2 3\n", 3, 1, 0, 0},
      {"fo keyword", std::string(kThree) + "fo 1 2 3\n", 3, 1, 0, 0},
      {"textures follow", std::string(kThree) + kTex + "f 1/1 2/2 3/3\n", 3, 1, 3, 0},
      {"v//n", std::string(kThree) + kNormals + "f 1//1 2//2 3//3\n", 3, 1, 0, 3},
      {"v/t/n", std::string(kThree) + kTex + kNormals + "f 1/1/1 2/2/2 3/3/3\n", 3, 1, 3, 3},
      {"duplicated", std::string(kThree) + kTex + "f 1/2 2/3 3/1\n", 3, 1, 3, 0},
      {"mixed follows", std::string(kThree) + kTex + "f 1 2 3\nf 1/1 2/2 3/3\n", 3, 2, 3, 0},
      {"duplicate skips", std::string(kThree) + kTex + "f 1/2 2/3 3/1\nf 1 2 3\n", 3, 1, 3, 0},
      {"negative", std::string(kThree) + "f -3 -2 -1\n", 3, 1, 0, 0},
      {"rest of a token skipped", std::string(kThree) + "f 1 2q 3/x\n", 3, 1, 0, 0},
      {"v/t before a broken normal", std::string(kThree) + kTex + "f 1/1/q 2/2/q 3/3\n", 3, 1, 3, 0},
      {"v before a broken part", std::string(kThree) + "f 1//q 2/q 3//x\n", 3, 1, 0, 0},
      {"later entries", "f 1 2 3\nv 0 0 0\nv 1 0 0\nv 0 1 0\n", 3, 1, 0, 0},
      {"fewer texture coordinates than points", std::string(kThree) + "v 1 1 0\n" + kTex + "f 1/1 2/2 3/3\n",
       4, 1, 0, 0},
      {"more texture coordinates than points",
       std::string(kThree) + kTex + "vt 0.5 0.25\nf 1/1 2/2 3/3\n", 3, 1, 4, 0},
      {"more normals than points", std::string(kThree) + kNormals + "vn 1 0 0\nf 1//1 2//2 3//3\n",
       3, 1, 0, 4},
      {"five corners", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv -1 1 0\nf 1 2 3 4 5\n", 5, 1, 0, 0},
      {"ignored lines",
       std::string("# comment\n  v 9 9 9\nv\t9 9 9\ng group\nusemtl x\n\n") + kThree + "f 1 2 3\n",
       3, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadResult r = readText(dir, c.text);
    EXPECT_EQ(r.errors, 0) << r.error;
    EXPECT_EQ(r.mesh->GetNumberOfPoints(), c.points);
    EXPECT_EQ(r.mesh->GetNumberOfPolys(), c.faces);
    vtkDataArray* t = r.mesh->GetPointData()->GetTCoords();
    vtkDataArray* n = r.mesh->GetPointData()->GetNormals();
    // A mesh without the array gives a null pointer, which counts as zero tuples.
    EXPECT_EQ(t ? t->GetNumberOfTuples() : 0, c.tcoords);
    EXPECT_EQ(n ? n->GetNumberOfTuples() : 0, c.normals);
  }
  // The duplicated corners carry texture coordinates in corner order.
  const ReadResult dup = readText(dir, std::string(kThree) + kTex + "f 1/2 2/3 3/1\n");
  double uv[2];
  // The first corner is 1/2 and the second vt line is 1 0, hence 1 and 0.
  dup.mesh->GetPointData()->GetTCoords()->GetTuple(0, uv);
  EXPECT_EQ(uv[0], 1.0);
  EXPECT_EQ(uv[1], 0.0);
  // Extra entries stay in file order after those of the points.
  const ReadResult extra =
      readText(dir, std::string(kThree) + kTex + "vt 0.5 0.25\nf 1/1 2/2 3/3\n");
  ASSERT_NE(extra.mesh->GetPointData()->GetTCoords(), nullptr);
  // Tuple 3 is the fourth vt line, which no face refers to.
  extra.mesh->GetPointData()->GetTCoords()->GetTuple(3, uv);
  EXPECT_EQ(uv[0], 0.5);
  EXPECT_EQ(uv[1], 0.25);
  // Counted back from four points, -4, -3 and -2 are the ids 0, 1 and 2. The additional point
  // keeps the end of the list apart from the face: merely dropping the minus sign would give 3, 2,
  // 1.
  const ReadResult neg = readText(dir, std::string(kThree) + "v 5 5 5\nf -4 -3 -2\n");
  EXPECT_EQ(cells(neg.mesh), (std::vector<std::vector<vtkIdType>>{{0, 1, 2}}));
}

TEST(MeshReader, HostileFilesStopCleanly) {
  zxtest::TempDir dir;
  // The blanks make one line thousands of characters long. It still has to count as one vertex,
  // and the line after it has to be read from its beginning.
  const std::string longLine = "v 1 2 3" + std::string(5000, ' ') + "\n";
  // Here the blanks stand between the keyword and the corners, so the numbers are found only by
  // reading far into the line.
  const std::string longFace = std::string(kThree) + "f" + std::string(3000, ' ') + " 1 2 3\n";
  struct Case {
    const char* name;
    std::string text;
    int errors;  // each failure reports where it is found
    int points;
  } cases[] = {
      {"two numbers", "v 1 2\n", 1, 0},
      {"index 0", std::string(kThree) + "f 0 1 2\n", 1, 0},
      {"index -4", std::string(kThree) + "f -4 1 2\n", 1, 0},
      {"past the end", std::string(kThree) + "f 1 2 4\n", 1, 0},
      {"texture past the end", std::string(kThree) + kTex + "f 1/1 2/2 3/9\n", 1, 0},
      {"bad token", std::string(kThree) + "f 1 x 3\n", 1, 0},
      {"bad first token: the token, then the empty face", std::string(kThree) + "f x\n", 2, 0},
      {"mixed counts", std::string(kThree) + kTex + "f 1/1 2 3/3\n", 1, 0},
      {"empty face", std::string(kThree) + "f \n", 1, 0},
      {"long vertex line", longLine + "v 0 0 0\nv 1 1 1\nf 1 2 3\n", 0, 3},
      {"long face line", longFace, 0, 3},
  };
  // A failing file gives no points at all, even where three good vertices came before the bad
  // face. OBJ numbers start at 1, so with three points 0, 4 and -4 all lie outside.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadResult r = readText(dir, c.text);
    EXPECT_EQ(r.errors, c.errors) << r.error;
    if (c.errors > 0) {
      // Only the last message is kept, so for the file with two errors this checks the second.
      EXPECT_NE(r.error.find("Error in reading file"), std::string::npos);
    }
    EXPECT_EQ(r.mesh->GetNumberOfPoints(), c.points);
  }
  // No name, and a missing file.
  vtkSmartPointer<CMeshReader> reader = vtkSmartPointer<CMeshReader>::Take(CMeshReader::New());
  vtkNew<ErrorCounter> errors;
  reader->AddObserver(vtkCommand::ErrorEvent, errors);
  reader->Update();
  EXPECT_NE(errors->last.find("A FileName must be specified."), std::string::npos);
  // The same reader is used again: a failed run must not stop the next one, which has to report
  // its own error.
  reader->SetFileName((dir.path() + "/missing.obj").c_str());
  reader->Update();
  EXPECT_NE(errors->last.find("not found"), std::string::npos);
}

TEST(MeshWriter, LinesRoundTripsAndCrossReads) {
  zxtest::TempDir dir;
  vtkSmartPointer<CMeshWriter> writer = vtkSmartPointer<CMeshWriter>::Take(CMeshWriter::New());
  vtkNew<ErrorCounter> errors;
  writer->AddObserver(vtkCommand::ErrorEvent, errors);
  const float pts[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  // Each face is its corner count followed by zero-based ids: a quad, a triangle, a pentagon and a
  // triangle. The quad is written as 0 1 2 and 2 3 0, the pentagon is left out, and the ids go up
  // by one in the file, which gives the four face lines expected below.
  const int faces[] = {4, 0, 1, 2, 3, 3, 0, 1, 2, 5, 0, 1, 2, 3, 0, 3, 1, 2, 3};
  EXPECT_EQ(writer->Write(4, pts, 4, faces), 0);  // no name
  EXPECT_NE(errors->last.find("A FileName must be specified."), std::string::npos);
  const std::string path = dir.path() + "/out.obj";
  writer->SetFileName(path.c_str());
  // With three points the id 3 has no point. The writer must find this before it opens the file,
  // as the next line shows.
  EXPECT_EQ(writer->Write(3, pts, 4, faces), 0);  // too few points: no file
  EXPECT_FALSE(std::ifstream(path).good());
  ASSERT_EQ(writer->Write(4, pts, 4, faces), 1);
  std::stringstream text;
  // Copies the whole file at once. This works right after Write only if the writer has already
  // closed or flushed its stream.
  text << std::ifstream(path).rdbuf();
  EXPECT_EQ(text.str(),
            "v 0.000000 0.000000 0.000000\nv 1.000000 0.000000 0.000000\n"
            "v 1.000000 1.000000 0.000000\nv 0.000000 1.000000 0.000000\n"
            "f 1 2 3\nf 3 4 1\nf 1 2 3\nf 2 3 4\n");

  // A poly data with a quad, a triangle and a pentagon (left out).
  vtkNew<vtkPolyData> mesh;
  vtkNew<vtkPoints> points;
  // The squares give each point a height of its own, so a mixed-up order would show; point 4 is
  // (4, 16, 2).
  for (int i = 0; i < 5; ++i) points->InsertNextPoint(i, i * i, 0.5 * i);
  vtkNew<vtkCellArray> polys;
  const vtkIdType quad[4] = {0, 1, 2, 3}, tri[3] = {4, 0, 2}, pent[5] = {0, 1, 2, 3, 4};
  polys->InsertNextCell(4, quad);
  polys->InsertNextCell(3, tri);
  polys->InsertNextCell(5, pent);
  mesh->SetPoints(points);
  mesh->SetPolys(polys);
  // Unlike the array form above, this form keeps a quad as one face of four corners.
  ASSERT_EQ(writer->Write(mesh), 1);
  std::stringstream text2;
  text2 << std::ifstream(path).rdbuf();
  EXPECT_NE(text2.str().find("f 1 2 3 4\nf 5 1 3\n"), std::string::npos);
  EXPECT_EQ(text2.str().find("f 1 2 3 4 5"), std::string::npos);
  // Our reader reads back what we wrote.
  vtkSmartPointer<CMeshReader> reader = vtkSmartPointer<CMeshReader>::Take(CMeshReader::New());
  reader->SetFileName(path.c_str());
  reader->Update();
  EXPECT_EQ(cells(reader->GetOutput()),
            (std::vector<std::vector<vtkIdType>>{{0, 1, 2, 3}, {4, 0, 2}}));
  double p[3];
  reader->GetOutput()->GetPoint(4, p);
  // The file holds six decimals, so coordinates come back only to about that precision.
  EXPECT_NEAR(p[1], 16, 1e-6);

  // A larger mesh written by VTK's own OBJ writer reads as VTK wrote it; ours is read by
  // tinyobjloader.
  vtkNew<vtkSphereSource> sphere;
  sphere->SetThetaResolution(40);
  sphere->SetPhiResolution(30);
  sphere->Update();
  const std::string vtkPath = dir.path() + "/vtk.obj";
  vtkNew<vtkOBJWriter> objWriter;
  objWriter->SetInputConnection(sphere->GetOutputPort());
  objWriter->SetFileName(vtkPath.c_str());
  objWriter->Write();
  reader->SetFileName(vtkPath.c_str());
  reader->Update();
  vtkPolyData* read = reader->GetOutput();
  vtkPolyData* source = sphere->GetOutput();
  ASSERT_EQ(read->GetNumberOfPolys(), source->GetNumberOfPolys());
  // Equal lists need the points as well as the faces to keep their order through the file.
  EXPECT_EQ(cells(read), cells(source));
  // Every 37th point is enough as a sample, and the tolerance allows for the rounding of the text.
  for (vtkIdType i = 0; i < source->GetNumberOfPoints(); i += 37) {
    double a[3], b[3];
    source->GetPoint(i, a);
    read->GetPoint(i, b);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], 1e-5);
  }
  ASSERT_EQ(writer->Write(source), 1);
  tinyobj::ObjReader tiny;
  ASSERT_TRUE(tiny.ParseFromFile(path)) << tiny.Error();
  // The writer puts no group or object lines into the file, so everything falls into a single
  // shape.
  ASSERT_EQ(tiny.GetShapes().size(), 1u);
  EXPECT_EQ(tiny.GetShapes()[0].mesh.num_face_vertices.size(),
            static_cast<size_t>(source->GetNumberOfPolys()));
  // The library keeps coordinates in one flat array, three numbers for each point.
  EXPECT_EQ(tiny.GetAttrib().vertices.size(), static_cast<size_t>(3 * source->GetNumberOfPoints()));
  const auto& idx = tiny.GetShapes()[0].mesh.indices;
  const auto first = cells(source)[0];
  // vertex_index is zero-based like the VTK ids, so the two compare without an offset.
  for (size_t k = 0; k < first.size(); ++k) EXPECT_EQ(idx[k].vertex_index, first[k]);
}

// Our signed distances against VTK's, for a cube and a 20,000-triangle sphere.
TEST(MeshDistance, EqualsVtkImplicitPolyDataDistance) {
  CGeometryCalc calc;
  const double centre[3] = {0.5, -0.2, 0.3};
  struct Mesh {
    const char* name;
    std::vector<double> triangles;
  } meshes[] = {{"cube", meshFixtures::unitCube()},
                {"sphere", meshFixtures::sphere(2.0, centre, 100, 101)}};
  for (const Mesh& m : meshes) {
    SCOPED_TRACE(m.name);
    // A triangle takes nine doubles, three corners of x, y and z.
    const int ntri = static_cast<int>(m.triangles.size() / 9);
    if (std::string(m.name) == "sphere") {
      EXPECT_NEAR(ntri, 20000, 200);
    }
    vtkNew<vtkPolyData> poly;
    vtkNew<vtkPoints> points;
    // The default float points would round the corners by around 1e-7, too coarse for the 1e-9
    // asked for below.
    points->SetDataTypeToDouble();
    vtkNew<vtkCellArray> polys;
    for (int t = 0; t < ntri; ++t) {
      vtkIdType ids[3];
      // Corner k of triangle t starts at 9t + 3k, for example at 21 for t = 2 and k = 1. Corners
      // are not shared, so each triangle adds three new points.
      for (int k = 0; k < 3; ++k) ids[k] = points->InsertNextPoint(&m.triangles[9 * t + 3 * k]);
      polys->InsertNextCell(3, ids);
    }
    poly->SetPoints(points);
    poly->SetPolys(polys);
    vtkNew<vtkImplicitPolyDataDistance> distance;
    distance->SetInput(poly);
    // Random points within the margin, then (for the sphere) a path near the surface with
    // a small margin that keeps reusing the candidate cache.
    std::mt19937 rng(3);
    // The box is 5.5 wide with a diagonal of about 9.5, so a point in it is less than the margin
    // of 12 away from a mesh inside the box. It reaches past the sphere on all sides, which gives
    // both signs.
    std::uniform_real_distribution<double> u(-2.5, 3.0);
    const int n = 300;
    std::vector<double> copy;
    for (int i = 0; i < 3 * n; ++i) copy.push_back(u(rng));
    // The call overwrites its input: 3n coordinates go in and the first n entries come back as
    // distances. The coordinates needed for the checks stay in copy.
    std::vector<double> pts = copy;
    // spread above 5 makes the cache's reuse exact: (spread - 1) maxedge + margin < rc.
    ASSERT_TRUE(calc.mesh_signed_distances(n, ntri, pts.data(), m.triangles.data(), 12.0, 10.0));
    if (std::string(m.name) == "sphere") {
      std::vector<double> path;
      for (int i = 0; i < n; ++i) {
        // Steps of 0.02 reach 5.98 at the last point, just short of a full turn, and put
        // neighbours about 0.04 apart.
        const double a = 0.02 * i;
        // With 2.1 along x and 1.9 along y the path runs partly outside and partly inside the
        // radius of 2, so the sign changes along the way. It stays about 0.12 or less from the
        // surface, well within the margin of 0.5.
        path.insert(path.end(), {centre[0] + 2.1 * std::cos(a), centre[1] + 1.9 * std::sin(a),
                                 centre[2] + 0.3 * std::sin(3 * a)});
      }
      const std::vector<double> along = path;
      ASSERT_TRUE(calc.mesh_signed_distances(n, ntri, path.data(), m.triangles.data(), 0.5, 10.0));
      for (int i = 0; i < n; ++i)
        EXPECT_NEAR(path[i], meshFixtures::bruteSignedDistance(m.triangles, &along[3 * i]), 1e-9)
            << i;
    }
    for (int i = 0; i < n; ++i) {
      const double* X = &copy[3 * i];
      const double brute = meshFixtures::bruteSignedDistance(m.triangles, X);
      EXPECT_NEAR(pts[i], brute, 1e-9) << i;
      // EvaluateFunction takes a non-const array, so it gets a copy of the point.
      double probe[3] = {X[0], X[1], X[2]};
      const double theirs = distance->EvaluateFunction(probe);
      EXPECT_NEAR(std::fabs(pts[i]), std::fabs(theirs), 1e-9) << i;
      // Size and sign are compared separately. Very close to the surface rounding may decide the
      // sign, so it is not compared there.
      if (std::fabs(theirs) > 1e-6) {
        EXPECT_EQ(pts[i] < 0, theirs < 0) << i;
      }
    }
  }
}

}  // namespace
