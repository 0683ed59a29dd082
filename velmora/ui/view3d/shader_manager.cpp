// Shader programs by name: made per context from the resource folder or built-in files.
#include "view3d/shader_manager.h"

#include <QDebug>
#include <QFile>
#include <QOpenGLContext>

#include <map>
#include <memory>

namespace easy3d {
namespace {

using ProgramMap = std::map<std::string, std::unique_ptr<ShaderProgram>>;

// Programs belong to the context they were made in: one map per context, dropped (with the
// context current) just before the context goes.
ProgramMap &programs() {
    static std::map<QOpenGLContext *, ProgramMap> all;
    QOpenGLContext *context = QOpenGLContext::currentContext();
    const auto [it, inserted] = all.try_emplace(context);
    if (inserted && context)
        QObject::connect(context, &QOpenGLContext::aboutToBeDestroyed, [context] { all.erase(context); });
    return it->second;
}

std::string &resourceDir() {
    static std::string dir;
    return dir;
}

// The extracted copy first (it may have been edited), then the compiled-in tree.
QByteArray readShaderFile(const std::string &name, const char *suffix) {
    QStringList candidates;
    if (!resourceDir().empty())
        candidates << QString::fromStdString(resourceDir() + "/shaders/" + name + suffix);
    candidates << QString::fromStdString(":/easy3d/resources/shaders/" + name + suffix);
    for (const QString &path : candidates) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) return file.readAll();
    }
    return {};
}

} // namespace

ShaderProgram *ShaderManager::get_program(const std::string &name) {
    const auto it = programs().find(name);
    return it == programs().end() ? nullptr : it->second.get();
}

ShaderProgram *
ShaderManager::create_program_from_files(const std::string &name,
                                         const std::vector<ShaderProgram::Attribute> &attributes) {
    if (ShaderProgram *existing = get_program(name)) return existing;
    const QByteArray vert = readShaderFile(name, ".vert");
    const QByteArray geom = readShaderFile(name, ".geom");
    const QByteArray frag = readShaderFile(name, ".frag");
    if (vert.isEmpty() || frag.isEmpty()) {
        qWarning().noquote() << "shader files not found:" << QString::fromStdString(name);
        return nullptr;
    }
    auto program = std::make_unique<ShaderProgram>(name);
    if (!program->load(vert, geom, frag, attributes)) {
        qWarning().noquote() << "shader program" << QString::fromStdString(name)
                             << "failed:" << QString::fromStdString(program->log());
        return nullptr;
    }
    return (programs()[name] = std::move(program)).get();
}

void ShaderManager::terminate() {
    programs().clear();
}

namespace resource {

void initialize(const std::string &directory) {
    resourceDir() = directory;
}

const std::string &directory() {
    return resourceDir();
}

} // namespace resource
} // namespace easy3d
