// Temporary: one chart per face, laid out in a row.
#include "atlas/internal.h"

#include <cmath>

namespace velmora::atlas::internal {

Topology buildTopology(const InputMesh& mesh) {
  Topology t;
  t.active.assign(mesh.faceCount(), 0);
  for (uint32_t f = 0; f < mesh.faceCount(); ++f) t.active[f] = mesh.ignored[f] ? 0 : 1;
  return t;
}

std::vector<std::vector<uint32_t>> growCharts(const InputMesh& mesh, const Topology& topo, const ChartOptions&) {
  std::vector<std::vector<uint32_t>> charts;
  for (uint32_t f = 0; f < mesh.faceCount(); ++f) {
    if (topo.active[f]) charts.push_back({f});
  }
  return charts;
}

void flattenChart(const InputMesh&, const Topology&, std::vector<uint32_t> faces, std::vector<FlatChart>& out) {
  FlatChart c;
  c.faces = std::move(faces);
  c.verts = {0, 1, 2};
  c.corners = {0, 1, 2};
  c.uv = {0, 0, 1, 0, 0, 1};
  c.type = ChartType::Planar;
  out.push_back(std::move(c));
}

bool packCharts(std::vector<FlatChart*>& charts, const PackOptions&, Progress&, PackResult& result) {
  result.width = static_cast<uint32_t>(charts.size() * 4);
  result.height = charts.empty() ? 0 : 4;
  for (std::size_t i = 0; i < charts.size(); ++i) {
    for (std::size_t k = 0; k < charts[i]->uv.size(); k += 2) charts[i]->uv[k] += double(i * 4 + 1);
    charts[i]->uv[1] += 1;
  }
  return true;
}

uint64_t buildImage(const PackResult& pack, Array<uint32_t>& image) {
  image.assign(std::size_t(pack.width) * pack.height, 0);
  return 0;
}

}  // namespace velmora::atlas::internal
