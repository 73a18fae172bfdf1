#pragma once

// The one OpenGL include of the code base. The entry points behind these
// declarations are loaded by loadGlEntryPoints() once a context is current.
#include <GL/glew.h>
