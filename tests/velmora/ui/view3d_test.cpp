// The view toolkit's data side: reading meshes, properties, boxes and what drawables are built from.
#include "view3d/drawable.h"
#include "view3d/drawable_data.h"
#include "view3d/renderer.h"
#include "view3d/surface_mesh.h"
#include "view3d/surface_mesh_io.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

using easy3d::vec2;
using easy3d::vec3;

// Fixture that writes mesh files into a temporary folder removed with the fixture. The file name's
// extension picks the reader.
class MeshReadTest : public ::testing::Test {
protected:
    // Returns the path even when opening fails; the failure is recorded by EXPECT_TRUE. The QFile
    // closes when the function returns, so the text is on disk before load reads it.
    std::string write(const char *name, const QByteArray &text) {
        const QString path = dir.path() + "/" + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return path.toStdString();
    }
    QTemporaryDir dir;
};

// A unit square of two triangles; the texture coordinates differ per corner of the shared diagonal
// in the second triangle, so the reader splits those vertices in its record and shares them again.
const QByteArray kSquare = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                           "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvt 0.5 0.5\n"
                           "f 1/1 2/2 3/3\r\nf 1/5 3/5 4/4\n";

// The file has five vt lines but four positions, so vertices are shared by position while texture
// coordinates stay per half-edge in "h:texcoord". The edges are the four sides plus the diagonal,
// five in all. The first face line ends in CRLF, so the reader must also accept that.
TEST_F(MeshReadTest, ObjKeepsTextureCoordinatesPerHalfEdgeAndSharesVerticesByPosition) {
    std::unique_ptr<easy3d::SurfaceMesh> mesh(easy3d::SurfaceMeshIO::load(write("square.obj", kSquare)));
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->n_vertices(), 4u);
    EXPECT_EQ(mesh->n_faces(), 2u);
    EXPECT_EQ(mesh->n_edges(), 5u);
    auto tex = mesh->get_halfedge_property<vec2>("h:texcoord");
    ASSERT_TRUE(tex);
    EXPECT_FALSE(mesh->get_vertex_property<vec2>("v:texcoord"));
    // As the file gives them: v counted from the bottom.
    const vec2 expected[6] = {{0, 0}, {1, 0}, {1, 1}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 1}};
    // Half-edge 3k+i holds corner i of face k. Face 0 uses vt 1, 2 and 3; face 1 uses vt 5, 5 and
    // 4, giving (0.5, 0.5), (0.5, 0.5) and (0, 1).
    for (int h = 0; h < 6; ++h) {
        EXPECT_NEAR(tex[std::size_t(h)].x(), expected[h].x(), 1e-6f) << h;
        EXPECT_NEAR(tex[std::size_t(h)].y(), expected[h].y(), 1e-6f) << h;
    }
    // edge_face_counts gives each edge's number of faces. Only the diagonal has two, leaving four
    // border edges with one.
    int borders = 0;
    for (int n : mesh->edge_face_counts())
        borders += n == 1;
    EXPECT_EQ(borders, 4);
}

// A file without vt lines still loads but gets no texture property. Each case below must give no
// mesh: a missing file, positions with no face, a face index beyond the vertices, a face with two
// equal positions, an unknown extension, and no extension even with valid content.
TEST_F(MeshReadTest, FilesTheViewCannotShowGiveNoMesh) {
    std::unique_ptr<easy3d::SurfaceMesh> plain(
        easy3d::SurfaceMeshIO::load(write("plain.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->get_halfedge_property<vec2>("h:texcoord")) << "no vt lines: no texture coordinates";

    const std::string cases[] = {
        (dir.path() + "/missing.obj").toStdString(),
        write("points.obj", "v 0 0 0\nv 1 0 0\n"),
        write("bad.obj", "v 0 0 0\nf 1 2 3\n"),
        write("degenerate.obj", "v 0 0 0\nv 0 0 0\nv 1 1 1\nf 1 2 3\n"),
        write("model.fbx", "not a mesh"),
        write("noextension", kSquare),
    };
    for (const std::string &path : cases) {
        std::unique_ptr<easy3d::SurfaceMesh> mesh(easy3d::SurfaceMeshIO::load(path));
        EXPECT_FALSE(mesh) << path;
    }
}

TEST_F(MeshReadTest, StlIsReadThroughTheEngine) {
    const QByteArray stl =
        "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
        "endloop\nendfacet\nendsolid t\n";
    // The upper-case ".STL" extension is still recognised.
    std::unique_ptr<easy3d::SurfaceMesh> mesh(easy3d::SurfaceMeshIO::load(write("t.STL", stl)));
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->n_faces(), 1u);
    EXPECT_EQ(mesh->n_vertices(), 3u);
    EXPECT_FALSE(mesh->get_halfedge_property<vec2>("h:texcoord"));
}

// A default box is invalid. One point makes it valid with a zero diagonal. Growing to (3, 2, 3)
// puts the centre at the midpoint (2, 2, 3).
TEST(Box3, EmptyIsInvalidAndOnePointIsValid) {
    easy3d::Box3 box;
    EXPECT_FALSE(box.is_valid());
    box.grow(vec3(1, 2, 3));
    EXPECT_TRUE(box.is_valid());
    EXPECT_EQ(box.diagonal_length(), 0.0f);
    box.grow(vec3(3, 2, 3));
    EXPECT_EQ(box.center(), vec3(2, 2, 3));
}

// Building a renderer on a mesh, even an empty one, creates the five named drawables. Lookup goes
// by both kind and name, so the triangle drawable "faces" is not found as a lines drawable.
TEST(Renderer, ASurfaceMeshGetsItsFiveDrawablesWithOnlyTheFacesShown) {
    easy3d::SurfaceMesh mesh;
    easy3d::Renderer renderer(&mesh);
    EXPECT_TRUE(renderer.get_triangles_drawable("faces")->is_visible());
    EXPECT_FALSE(renderer.get_lines_drawable("edges")->is_visible());
    EXPECT_FALSE(renderer.get_lines_drawable("borders")->is_visible());
    EXPECT_FALSE(renderer.get_points_drawable("vertices")->is_visible());
    EXPECT_FALSE(renderer.get_points_drawable("locks")->is_visible());
    EXPECT_EQ(renderer.get_lines_drawable("faces"), nullptr);
}

// Vertex i sits at (i & 1, i >> 1): 0 (0, 0), 1 (1, 0), 2 (0, 1) and 3 (1, 1). The two triangles
// share the diagonal 0-3.
TEST(DrawableData, FacesGetOneEntryPerCornerWithTheirColourOrTextureCoordinates) {
    easy3d::SurfaceMesh mesh;
    for (int i = 0; i < 4; ++i)
        mesh.add_vertex(vec3(float(i & 1), float(i >> 1), 0));
    mesh.add_triangle(0, 1, 3);
    mesh.add_triangle(0, 3, 2);
    auto colour = mesh.add_face_property<vec3>("f:color");
    colour[0] = vec3(1, 0, 0);
    colour[1] = vec3(0, 0, 1);
    auto tex = mesh.add_vertex_property<vec2>("v:texcoord");
    tex[3] = vec2(0.25f, 0.75f);
    easy3d::Renderer renderer(&mesh);
    easy3d::TrianglesDrawable *faces = renderer.get_triangles_drawable("faces");

    // Per-face colour cannot share vertices between faces: 2 faces × 3 corners gives 6 buffer
    // vertices and 6 colours.
    faces->set_property_coloring(easy3d::State::FACE, "f:color");
    easy3d::update_from_model(*faces);
    EXPECT_EQ(faces->num_vertices(), 6u);
    std::ostringstream stats;
    faces->buffer_stats(stats);
    EXPECT_NE(stats.str().find("colors 6"), std::string::npos) << stats.str();

    // Per-vertex texture coordinates let the faces share the 4 vertices through 6 indices.
    // Switching away from face colouring leaves the colour buffer empty.
    faces->set_texture_coloring(easy3d::State::VERTEX, "v:texcoord", nullptr);
    easy3d::update_from_model(*faces);
    stats.str("");
    faces->buffer_stats(stats);
    EXPECT_NE(stats.str().find("texcoords 4"), std::string::npos) << stats.str();
    EXPECT_NE(stats.str().find("colors 0"), std::string::npos) << stats.str();
    EXPECT_EQ(faces->num_indices(), 6u);

    // Per-half-edge coordinates split a vertex only where they differ: vertex 3 has two.
    auto corner = mesh.add_halfedge_property<vec2>("h:texcoord");
    // Copies each corner's vertex coordinate so that all corners of a vertex agree. At this point
    // no vertex would split.
    for (std::size_t h = 0; h < 6; ++h)
        corner[h] = tex[std::size_t(mesh.faces()[h / 3][h % 3])];
    // Half-edge 3 is corner 0 of face 1, so vertex 0 gets two different coordinates. That gives
    // the 4 vertices plus one split copy, 5 buffer vertices, with the index count unchanged.
    corner[3] = vec2(0.9f, 0.9f); // vertex 0 in face 1: a seam
    faces->set_texture_coloring(easy3d::State::HALFEDGE, "h:texcoord", nullptr);
    easy3d::update_from_model(*faces);
    EXPECT_EQ(faces->num_vertices(), 5u);
    EXPECT_EQ(faces->num_indices(), 6u);

    // Normals only for smooth shading; switching asks for a rebuild.
    stats.str("");
    faces->buffer_stats(stats);
    EXPECT_NE(stats.str().find("normals 0"), std::string::npos) << stats.str();
    // Turning smooth shading on marks the drawable for rebuilding. The rebuild then adds one
    // normal per buffer vertex, 5 of them.
    faces->set_smooth_shading(true);
    EXPECT_TRUE(faces->update_needed());
    easy3d::update_from_model(*faces);
    stats.str("");
    faces->buffer_stats(stats);
    EXPECT_NE(stats.str().find("normals 5"), std::string::npos) << stats.str();

    // Each border edge takes two indices: 4 × 2 = 8.
    easy3d::LinesDrawable *borders = renderer.get_lines_drawable("borders");
    easy3d::update_from_model(*borders);
    EXPECT_EQ(borders->num_indices(), 8u) << "four border edges, the diagonal is inside";
}

} // namespace
