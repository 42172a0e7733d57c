/*
 * Parses OBJ-style text into flat coordinate lists plus one index record per face, checks the
 * indices, and turns the result into a vtkPolyData. RequestData runs these stages in order, so the
 * output is filled only after the whole file was read and the indices were found in range. If the
 * texture and normal numbers in the face lines repeat the vertex numbers throughout, faces share
 * their points as in the file. If not, each corner gets its own point, because VTK point data
 * holds one texture coordinate and one normal per point.
 */
#include "desktop/qPane/qLib/CMeshReader.h"

#include <vtkCellArray.h>
#include <vtkFloatArray.h>
#include <vtkIdList.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One face as read: indices (0-based once resolved) into the three lists.
struct meshFace {
  // In an accepted face, t and n are either empty or as long as v, entry j of each belonging to
  // corner j.
  std::vector<long> v, t, n;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Reads one whole line (any length); false at the end of the file.
bool readLine(FILE* f, std::string& line) {
  line.clear();
  char buffer[1024];
  // One fgets call returns at most 1023 characters, so a longer line is gathered in pieces. A last
  // line without a line feed is still returned as a line.
  while (std::fgets(buffer, sizeof buffer, f)) {
    line += buffer;
    if (!line.empty() && line.back() == '\n') return true;
  }
  return !line.empty();
}

// A decimal integer at p; false when there is none.
bool readInt(const char*& p, long& value) {
  char* end = nullptr;
  value = std::strtol(p, &end, 10);
  if (end == p) return false;
  p = end;
  return true;
}

// One corner token: the forms v/t/n, v//n, v/t and v, tried in that order; the first
// that matches wins and the rest of the token is skipped. Missing parts stay 0.
bool parseCorner(const char*& p, long& v, long& t, long& n) {
  t = n = 0;
  const char* q = p;
  if (!readInt(q, v)) return false;
  // These hold trial results and are copied out only once a form has matched; each attempt
  // restarts r behind the vertex number. "5//7" fails the first form, as no number follows the
  // first slash, and matches the second with n = 7; "5/6" reaches the third with t = 6.
  long a = 0, b = 0;
  const char* r = q;
  if (*r == '/' && (++r, readInt(r, a)) && *r == '/' && (++r, readInt(r, b))) {
    t = a;
    n = b;
  } else if (r = q, r[0] == '/' && r[1] == '/' && (r += 2, readInt(r, b))) {
    n = b;
  } else if (r = q, *r == '/' && (++r, readInt(r, a))) {
    t = a;
  }
  while (*q && !isSpace(*q)) ++q;
  p = q;
  return true;
}

// 1-based, or negative from the end of the entries so far; 0 stays invalid.
long resolve(long index, long countSoFar) {
  // With 8 entries so far, 1 gives 0 and -1 gives 7. Going back too far, as -9 does, gives -1 and
  // fails the range check in RequestData like a 0.
  if (index > 0) return index - 1;
  if (index < 0) return countSoFar + index;
  return -1;
}

}  // namespace

CMeshReader* CMeshReader::New() {
  // A registered object factory may supply its own instance in place of the plain one below.
  if (vtkObject* made = vtkObjectFactory::CreateInstance("CMeshReader"))
    return static_cast<CMeshReader*>(made);
  auto* reader = new CMeshReader;
  // Completes the set-up of an object made with plain new, as VTK's standard New macro does.
  reader->InitializeObjectBase();
  return reader;
}

CMeshReader::CMeshReader() = default;

int CMeshReader::RequestData(vtkInformation*, vtkInformationVector**,
                             vtkInformationVector* outputs) {
  vtkPolyData* output = vtkPolyData::GetData(outputs, 0);
  if (!FileName) {
    vtkErrorMacro(<< "A FileName must be specified.");
    return 0;
  }
  FILE* file = std::fopen(FileName, "r");
  if (!file) {
    vtkErrorMacro(<< "File " << FileName << " not found");
    return 0;
  }
  vtkDebugMacro(<< "Reading file");

  std::vector<float> points, tcoords, normals;
  std::vector<meshFace> faces;
  // The two "follows" flags start true, and a single differing corner clears them for the whole
  // file. The two "has" flags record whether a face used such indices at all.
  bool ok = true, textureFollows = true, normalFollows = true, hasTextures = false,
       hasNormals = false;
  // Every failure is reported where it is found, so one line may report twice.
  auto fail = [&] {
    vtkErrorMacro(<< "Error in reading file");
    ok = false;
  };
  std::string line;
  while (ok && readLine(file, line)) {
    const char* text = line.c_str();
    // The blank is part of the prefix, which keeps "vt " and "vn " lines out of this branch.
    if (std::strncmp(text, "v ", 2) == 0) {
      float x, y, z;
      if (std::sscanf(text + 2, "%f %f %f", &x, &y, &z) != 3) {
        fail();
        break;
      }
      points.insert(points.end(), {x, y, z});
    } else if (std::strncmp(text, "vt ", 3) == 0) {
      float u, v;
      if (std::sscanf(text + 3, "%f %f", &u, &v) != 2) {
        fail();
        break;
      }
      tcoords.insert(tcoords.end(), {u, v});
    } else if (std::strncmp(text, "vn ", 3) == 0) {
      float x, y, z;
      if (std::sscanf(text + 3, "%f %f %f", &x, &y, &z) != 3) {
        fail();
        break;
      }
      normals.insert(normals.end(), {x, y, z});
    } else if (std::strncmp(text, "f ", 2) == 0 || std::strncmp(text, "fo ", 3) == 0) {
      meshFace face;
      const char* p = text + (text[1] == 'o' ? 3 : 2);
      // Negative indices count back from these totals, taken at this line. Positive ones may point
      // to entries further down, as the range is checked only after the last line.
      const long nv = static_cast<long>(points.size() / 3);
      const long nt = static_cast<long>(tcoords.size() / 2);
      const long nn = static_cast<long>(normals.size() / 3);
      while (ok) {
        while (*p && isSpace(*p)) ++p;
        if (!*p) break;
        long v = 0, t = 0, n = 0;
        if (!parseCorner(p, v, t, n)) {
          fail();
          break;
        }
        face.v.push_back(resolve(v, nv));
        // 0 stands for a missing part, since valid indices are never 0.
        if (t != 0) {
          face.t.push_back(resolve(t, nt));
          if (t != v) textureFollows = false;
        }
        if (n != 0) {
          face.n.push_back(resolve(n, nn));
          if (n != v) normalFollows = false;
        }
      }
      // Corners must agree on their form within a face: "f 1/1 2 3/3" yields three vertices but
      // two texture indices, which could no longer be paired, so it is rejected.
      if (face.v.empty() || (!face.t.empty() && face.t.size() != face.v.size()) ||
          (!face.n.empty() && face.n.size() != face.v.size()))
        fail();
      if (!face.t.empty()) hasTextures = true;
      if (!face.n.empty()) hasNormals = true;
      faces.push_back(std::move(face));
    }
  }
  std::fclose(file);

  // Every index must name an entry of its list in the whole file.
  const long nv = static_cast<long>(points.size() / 3);
  const long nt = static_cast<long>(tcoords.size() / 2);
  const long nn = static_cast<long>(normals.size() / 3);
  bool inRange = true;
  // The copying below indexes the lists without further tests and relies on this check.
  for (size_t i = 0; ok && inRange && i < faces.size(); ++i) {
    for (long v : faces[i].v) inRange = inRange && v >= 0 && v < nv;
    for (long t : faces[i].t) inRange = inRange && t >= 0 && t < nt;
    for (long n : faces[i].n) inRange = inRange && n >= 0 && n < nn;
  }
  if (ok && !inRange) fail();
  // Nothing has been stored in the output up to this point.
  if (!ok) return 1;

  auto newPoints = vtkSmartPointer<vtkPoints>::New();
  newPoints->SetDataTypeToFloat();
  auto polys = vtkSmartPointer<vtkCellArray>::New();
  auto newTcoords = vtkSmartPointer<vtkFloatArray>::New();
  newTcoords->SetNumberOfComponents(2);
  auto newNormals = vtkSmartPointer<vtkFloatArray>::New();
  newNormals->SetNumberOfComponents(3);
  // A list that no face refers to does not stand in the way of the direct copy.
  const bool direct = (textureFollows || !hasTextures) && (normalFollows || !hasNormals);
  if (direct) {
    vtkDebugMacro(<< "Copying file data into the output directly");
    for (long i = 0; i < nv; ++i) newPoints->InsertNextPoint(&points[3 * i]);
    for (const meshFace& f : faces) {
      polys->InsertNextCell(static_cast<vtkIdType>(f.v.size()));
      for (long v : f.v) polys->InsertCellPoint(v);
    }
    // The whole read list becomes point data, but only when it covers every point.
    if (hasTextures && textureFollows && nt >= nv) {
      for (long i = 0; i < nt; ++i) newTcoords->InsertNextTuple(&tcoords[2 * i]);
      output->GetPointData()->SetTCoords(newTcoords);
    }
    if (hasNormals && normalFollows && nn >= nv) {
      for (long i = 0; i < nn; ++i) newNormals->InsertNextTuple(&normals[3 * i]);
      output->GetPointData()->SetNormals(newNormals);
    }
  } else {
    vtkDebugMacro(<< "Duplicating vertices so that tcoords and normals are correct");
    for (size_t i = 0; i < faces.size(); ++i) {
      const meshFace& f = faces[i];
      // Point data needs a tuple for every point, so a face lacking texture or normal indices that
      // other faces have is left out here.
      if ((hasTextures && f.t.size() != f.v.size()) || (hasNormals && f.n.size() != f.v.size())) {
        vtkDebugMacro(<< "Skipping poly " << (i + 1) << " (1-based index)");
        continue;
      }
      polys->InsertNextCell(static_cast<vtkIdType>(f.v.size()));
      for (size_t j = 0; j < f.v.size(); ++j) {
        if (!f.t.empty()) newTcoords->InsertNextTuple(&tcoords[2 * f.t[j]]);
        if (!f.n.empty()) newNormals->InsertNextTuple(&normals[3 * f.n[j]]);
        // The returned id is the new point's, and it stays in step with the tuples appended just
        // above. Two triangles sharing an edge thus end up with 6 points instead of 4.
        polys->InsertCellPoint(newPoints->InsertNextPoint(&points[3 * f.v[j]]));
      }
    }
    if (hasTextures) output->GetPointData()->SetTCoords(newTcoords);
    if (hasNormals) output->GetPointData()->SetNormals(newNormals);
  }
  output->SetPoints(newPoints);
  output->SetPolys(polys);
  // Gives back the spare room that the arrays gained while growing.
  output->Squeeze();
  return 1;
}
