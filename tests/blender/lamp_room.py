# Builds a room lit by a point, a spot and a sun lamp (powers in watts, Blender's units) and
# exports it with Blender's own glTF exporter in its standard lighting mode (photometric
# candela and lux; Blender 3.4 names the option convert_lighting_mode, and the mode is looked
# up by its label, "Standard").
# Run: blender -b --factory-startup --python lamp_room.py -- OUT.glb
import math
import sys

import bpy

out = sys.argv[sys.argv.index("--") + 1]
bpy.ops.wm.read_factory_settings(use_empty=True)
scene = bpy.context.scene

# A floor of 20 m x 20 m at z = 0 in Blender (y = 0 after the exporter's z-up to y-up turn).
bpy.ops.mesh.primitive_plane_add(size=20, location=(0, 0, 0))
floor = bpy.context.active_object
floor.name = "floor"
mat = bpy.data.materials.new("grey")
mat.use_nodes = True
mat.node_tree.nodes["Principled BSDF"].inputs["Base Color"].default_value = (0.5, 0.5, 0.5, 1)
floor.data.materials.append(mat)


def lamp(kind, name, energy, location, rotation=(0, 0, 0)):
    data = bpy.data.lights.new(name, kind)
    data.energy = energy
    obj = bpy.data.objects.new(name, data)
    obj.location = location
    obj.rotation_euler = rotation
    scene.collection.objects.link(obj)
    return data


# A point lamp of 100 W, 2 m above the floor at (-4, -4) in Blender's x-y plane.
lamp("POINT", "bulb", 100.0, (-4, -4, 2)).shadow_soft_size = 0
# A spot of 500 W, 3 m up at (4, 4), aimed straight down; 40 degree cone, blend 0.25.
spot = lamp("SPOT", "spot", 500.0, (4, 4, 3))
spot.spot_size = math.radians(40)
spot.spot_blend = 0.25
spot.shadow_soft_size = 0
# A sun of 3 W/m^2 tilted 30 degrees from the zenith about Blender's x axis.
lamp("SUN", "sun", 3.0, (0, 0, 10), (math.radians(30), 0, 0)).angle = 0

# The exporter's own name for its standard (photometric) lighting mode, found by its label.
modes = bpy.ops.export_scene.gltf.get_rna_type().properties["convert_lighting_mode"].enum_items
standard = next(m.identifier for m in modes if m.name.startswith("Standard"))
bpy.ops.export_scene.gltf(filepath=out, export_format="GLB", export_lights=True,
                          convert_lighting_mode=standard)
