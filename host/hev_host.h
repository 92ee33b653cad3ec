// The whole host interface the light module is written against.
#pragma once

#include "hev_host_samplers.h"
#include "hev_installer.h"
#include "hev_instance.h"
#include "hev_queries.h"
#include "hev_ray.h"
#include "hev_ray_kinds.h"
#include "hev_sampler.h"
#include "hev_scene.h"
#include "hev_services.h"
#include "hev_shader.h"
#include "hev_types.h"
