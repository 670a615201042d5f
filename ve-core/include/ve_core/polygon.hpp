#pragma once
// Mask outlines: a polygon list is a list of polygons, each a list of points,
// each point two 32-bit floats written as [x, y].
#include <utility>
#include <vector>

#include "ve_core/json/source.hpp"
#include "ve_core/json/writer.hpp"

namespace ve_core {

using MaskPoint = std::pair<float, float>;
using MaskPolygon = std::vector<MaskPoint>;
using PolygonList = std::vector<MaskPolygon>;

json::Result<PolygonList> read_polygon_list_json(json::Source& s);
void write_polygon_list_json(json::Writer& w, const PolygonList& polygons);

}  // namespace ve_core
