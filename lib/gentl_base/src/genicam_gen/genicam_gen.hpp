#pragma once
// Everything of the GenApi generator in one include.
#include "Nodes.hpp"
#include "ReferenceXml.hpp"
#include "ValueTexts.hpp"
#include "XmlWriter.hpp"
