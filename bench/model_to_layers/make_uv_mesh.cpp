// Writes a wavy, textured sheet as OBJ with texture coordinates: N x N quads, 2 N^2 triangles.
//   make_uv_mesh OUT.obj [N]   (N defaults to 224: about 100k triangles)
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: make_uv_mesh OUT.obj [N]\n");
        return 2;
    }
    int n = 224;
    if (argc == 3) {
        const char *end = argv[2] + std::strlen(argv[2]);
        // from_chars must use up the whole argument, so "12x" or an empty N is refused. N is kept
        // within 1..4000.
        if (std::from_chars(argv[2], end, n).ptr != end || n < 1 || n > 4000) {
            std::fprintf(stderr, "bad N: %s\n", argv[2]);
            return 2;
        }
    }
    std::FILE *f = std::fopen(argv[1], "w");
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    const double side = 100.0;
    // Writes (n+1)^2 vertices over a 100 x 100 square, with heights between -4 and 4.
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const double u = double(i) / n, v = double(j) / n;
            const double z = 4.0 * std::sin(u * 9.0) * std::cos(v * 7.0);
            std::fprintf(f, "v %.6f %.6f %.6f\n", u * side, v * side, z);
        }
    // Writes one texture coordinate per vertex in the same order, so each face corner can use the
    // same index for v and vt.
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            std::fprintf(f, "vt %.7f %.7f\n", double(i) / n, double(j) / n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // OBJ indices start at 1. a is a quad's first corner, b the next one in its row, c the
            // corner diagonal to a one row up (n+1 further), and d the corner above a. For n=2,
            // j=0, i=0 this gives a=1, b=2, c=5, d=4.
            const int a = j * (n + 1) + i + 1, b = a + 1, c = a + n + 2, d = a + n + 1;
            std::fprintf(f, "f %d/%d %d/%d %d/%d\nf %d/%d %d/%d %d/%d\n", a, a, b, b, c, c, a, a, c, c, d, d);
        }
    // A failing fclose, such as an unflushed write, gives exit code 1.
    return std::fclose(f) == 0 ? 0 : 1;
}
