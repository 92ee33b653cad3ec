# A rough Principled BSDF floor with the highlight of one small emissive panel, for comparing
# our glossy material with Cycles. Writes OUT.glb with Blender's glTF exporter, renders the
# same scene with Cycles to OUT.exr and writes the mean linear RGB over a fixed crop around
# the highlight (centred, so the same rows whichever way the image is stored) to OUT.json.
# - Distribution GGX, not Blender's default Multiscatter GGX: the multiscatter lobe adds the
#   light that bounces between microfacets more than once, which glTF's single-scattering
#   GGX (and our material) loses; at roughness 0.5 that is several per cent of a metal's
#   highlight.
# - Specular 0.5, Cycles' normal reflectance of 0.04, glTF's dielectric F0. Cycles blends
#   toward white by the exact Fresnel of index 1.5 where glTF takes Schlick's (1 - v.h)^5:
#   for a metal of base 0.5 at this view about 1 % more; for a dielectric, whose specular
#   layer Cycles also adds over an undiminished diffuse, about 10 % more highlight.
# - Nothing but the floor and the panel, a black world: one bounce from panel to floor to
#   camera, so only the two surface models are compared.
# Run: blender -b --factory-startup --python glossy_floor.py -- OUT SAMPLES METALLIC GREY
import json
import math
import sys

import bpy

args = sys.argv[sys.argv.index("--") + 1:]
out = args[0]
samples = int(args[1])
metallic = float(args[2])
grey = float(args[3])
bpy.ops.wm.read_factory_settings(use_empty=True)
scene = bpy.context.scene

floor_mat = bpy.data.materials.new("floor")
floor_mat.use_nodes = True
p = floor_mat.node_tree.nodes["Principled BSDF"]
p.distribution = "GGX"
p.inputs["Base Color"].default_value = (grey, grey, grey, 1)
p.inputs["Metallic"].default_value = metallic
p.inputs["Roughness"].default_value = 0.5
p.inputs["Specular"].default_value = 0.5

panel_mat = bpy.data.materials.new("panel")
panel_mat.use_nodes = True
q = panel_mat.node_tree.nodes["Principled BSDF"]
q.inputs["Base Color"].default_value = (0, 0, 0, 1)
q.inputs["Specular"].default_value = 0.0
q.inputs["Emission"].default_value = (1, 1, 1, 1)
q.inputs["Emission Strength"].default_value = 20.0

bpy.ops.mesh.primitive_plane_add(size=20, location=(0, 0, 0))
bpy.context.active_object.data.materials.append(floor_mat)
# A 0.5 m panel 2 m up, facing down; its mirror image seen from the camera lies on the
# floor at y = -0.29 m, at 48.8 degrees from the normal.
bpy.ops.mesh.primitive_plane_add(size=0.5, location=(0, 2, 2), rotation=(math.radians(180), 0, 0))
bpy.context.active_object.data.materials.append(panel_mat)

cam_data = bpy.data.cameras.new("view")
cam_data.sensor_fit = "VERTICAL"
cam_data.angle_y = math.radians(40)
cam = bpy.data.objects.new("view", cam_data)
cam.location = (0, -2, 1.5)
cam.rotation_euler = (math.radians(90 - math.degrees(math.atan2(1.5, 2 - 0.2857))), 0, 0)
scene.collection.objects.link(cam)
scene.camera = cam

scene.world = bpy.data.worlds.new("black")
scene.world.use_nodes = True
scene.world.node_tree.nodes["Background"].inputs["Strength"].default_value = 0.0
scene.render.engine = "CYCLES"
scene.render.resolution_x = 96
scene.render.resolution_y = 64
scene.render.resolution_percentage = 100
scene.cycles.samples = samples
scene.cycles.use_adaptive_sampling = False
scene.cycles.use_denoising = False
scene.cycles.max_bounces = 1
scene.cycles.sample_clamp_direct = 0
scene.cycles.sample_clamp_indirect = 0
scene.view_settings.view_transform = "Standard"
scene.render.image_settings.file_format = "OPEN_EXR"
scene.render.filepath = out + ".exr"

bpy.ops.export_scene.gltf(filepath=out + ".glb", export_format="GLB", export_cameras=True,
                          export_lights=False)
bpy.ops.render.render(write_still=True)
result = bpy.data.images.load(out + ".exr")
w, h = result.size[0], result.size[1]
crop = [w // 2 - 16, h // 2 - 10, 32, 20]  # x, y, width, height in pixels
pixels = list(result.pixels)
total = [0.0, 0.0, 0.0]
for y in range(crop[1], crop[1] + crop[3]):
    for x in range(crop[0], crop[0] + crop[2]):
        i = 4 * (y * w + x)
        for k in range(3):
            total[k] += pixels[i + k]
n = crop[2] * crop[3]
with open(out + ".json", "w") as f:
    json.dump({"mean_rgb": [t / n for t in total], "width": w, "height": h, "crop": crop}, f)
