# A scene of mesh emitters and textured materials for comparing our renderer with Cycles:
# a checker-textured floor, a back wall and a box lit only by two emissive panels. Writes
# OUT.glb with Blender's glTF exporter, renders the same scene with Cycles to OUT.exr and
# writes the image's mean linear RGB to OUT.json.
# The materials keep to what both renderers model alike:
# - Specular 0 (exported as KHR_materials_specular with a black specular colour, read as a
#   Lambert surface): Cycles' Principled BSDF adds its specular layer on top of the diffuse,
#   while glTF's model takes the Fresnel share out of the diffuse (5 to 10 % less light
#   off these surfaces with the default F0 = 0.04).
# - Roughness 0.5: Cycles' diffuse is Burley's, whose grazing factor
#   F_D90 = 0.5 + 2 roughness cos^2(theta_d) is near Lambert's 1 there for this room's angles.
# - Closest texel lookup (exported as magFilter NEAREST): Cycles blends 8-bit sRGB texels
#   before decoding them, which darkens a checker's edges by a few per cent.
# Run: blender -b --factory-startup --python emitter_room.py -- OUT [SAMPLES]
import json
import math
import sys

import bpy

args = sys.argv[sys.argv.index("--") + 1:]
out = args[0]
samples = int(args[1]) if len(args) > 1 else 256
bpy.ops.wm.read_factory_settings(use_empty=True)
scene = bpy.context.scene


def principled(name, colour, roughness=0.5, emission=None, strength=0.0, image=None):
    m = bpy.data.materials.new(name)
    m.use_nodes = True
    nodes = m.node_tree.nodes
    p = nodes["Principled BSDF"]
    p.inputs["Base Color"].default_value = (*colour, 1)
    p.inputs["Roughness"].default_value = roughness
    p.inputs["Metallic"].default_value = 0.0
    p.inputs["Specular"].default_value = 0.0
    if emission:
        p.inputs["Emission"].default_value = (*emission, 1)
        p.inputs["Emission Strength"].default_value = strength
    if image:
        t = nodes.new("ShaderNodeTexImage")
        t.image = image
        t.interpolation = "Closest"
        m.node_tree.links.new(t.outputs["Color"], p.inputs["Base Color"])
    return m


def add(obj, material):
    obj.data.materials.append(material)
    return obj


# An 8 x 8 checker of two tinted greys, saved as a PNG the exporter packs into the GLB.
size = 64
img = bpy.data.images.new("checker", size, size)
px = []
for y in range(size):
    for x in range(size):
        v = 0.8 if ((x // 8) + (y // 8)) % 2 == 0 else 0.2
        px += [v, v * 0.9, v * 0.7, 1.0]
img.pixels = px
img.filepath_raw = out + "_checker.png"
img.file_format = "PNG"
img.save()

bpy.ops.mesh.primitive_plane_add(size=6, location=(0, 0, 0))
add(bpy.context.active_object, principled("floor", (1, 1, 1), image=img))
bpy.ops.mesh.primitive_plane_add(size=6, location=(0, 3, 2), rotation=(math.radians(90), 0, 0))
add(bpy.context.active_object, principled("wall", (0.6, 0.6, 0.6)))
bpy.ops.mesh.primitive_cube_add(size=1, location=(0.8, 0.5, 0.5))
add(bpy.context.active_object, principled("box", (0.7, 0.2, 0.1)))
# Two panels of 1 x 1 m facing down, 2.5 m up, glowing with 8 and 4 units of radiance.
bpy.ops.mesh.primitive_plane_add(size=1, location=(-1, 0.5, 2.5), rotation=(math.radians(180), 0, 0))
add(bpy.context.active_object, principled("panel_a", (0, 0, 0), emission=(1, 1, 1), strength=8.0))
bpy.ops.mesh.primitive_plane_add(size=1, location=(1.5, 1.5, 2.5), rotation=(math.radians(180), 0, 0))
add(bpy.context.active_object, principled("panel_b", (0, 0, 0), emission=(1, 0.8, 0.6), strength=4.0))

cam_data = bpy.data.cameras.new("view")
cam_data.sensor_fit = "VERTICAL"
cam_data.angle_y = math.radians(50)
cam = bpy.data.objects.new("view", cam_data)
cam.location = (0, -5, 2.2)
cam.rotation_euler = (math.radians(70), 0, 0)
scene.collection.objects.link(cam)
scene.camera = cam

scene.world = bpy.data.worlds.new("black")
scene.world.use_nodes = True
scene.world.node_tree.nodes["Background"].inputs["Strength"].default_value = 0.0
scene.render.engine = "CYCLES"
scene.render.resolution_x = 160
scene.render.resolution_y = 120
scene.render.resolution_percentage = 100
scene.cycles.samples = samples
scene.cycles.use_denoising = False
scene.cycles.max_bounces = 5
scene.cycles.diffuse_bounces = 4
scene.cycles.glossy_bounces = 4
scene.cycles.caustics_reflective = True
scene.cycles.sample_clamp_direct = 0
scene.cycles.sample_clamp_indirect = 0
scene.view_settings.view_transform = "Standard"
scene.render.image_settings.file_format = "OPEN_EXR"
scene.render.filepath = out + ".exr"

bpy.ops.export_scene.gltf(filepath=out + ".glb", export_format="GLB", export_cameras=True,
                          export_lights=False)
bpy.ops.render.render(write_still=True)
result = bpy.data.images.load(out + ".exr")
pixels = list(result.pixels)
n = len(pixels) // 4
mean = [sum(pixels[k::4]) / n for k in range(3)]
with open(out + ".json", "w") as f:
    json.dump({"mean_rgb": mean, "width": result.size[0], "height": result.size[1]}, f)
