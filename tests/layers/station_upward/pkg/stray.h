// Planted: a file in no layer.
#pragma once
