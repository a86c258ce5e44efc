// The page's icon set: line icons on a 24 x 24 grid, stroked in the current text colour. The
// drawings come as data and are made into elements here, once each: the results grid makes and
// drops cards with icons on them as it scrolls, and an icon that is only an element with its
// drawing's shapes costs a card far less than one made by a component of its own.
import {
  ArrowRight,
  Check,
  ChevronDown,
  ChevronRight,
  CircleExclamationPoint,
  Copy,
  Cpu,
  Download,
  Ellipsis,
  ExternalLink,
  Folder,
  Heart,
  Layers,
  LayoutGrid,
  LoaderCircle,
  Lock,
  LogIn,
  LogOut,
  MessageSquare,
  PanelRight,
  Play,
  Plus,
  RefreshCw,
  Search,
  SlidersHorizontal,
  Sparkle,
  Tag,
  Trash,
  Undo2,
  Upload,
  X,
  type LucideIconData,
  type LucideIconNode,
} from "@lucide/icons";
import { createElement, type ReactElement } from "react";

const ICONS = {
  alert: CircleExclamationPoint,
  check: Check,
  close: X,
  "chevron-down": ChevronDown,
  "chevron-right": ChevronRight,
  sliders: SlidersHorizontal,
  "arrow-right": ArrowRight,
  upload: Upload,
  download: Download,
  "sign-out": LogOut,
  "sign-in": LogIn,
  search: Search,
  play: Play,
  "side-panel": PanelRight,
  loader: LoaderCircle,
  chip: Cpu,
  grid: LayoutGrid,
  sparkle: Sparkle,
  lock: Lock,
  "external-link": ExternalLink,
  refresh: RefreshCw,
  heart: Heart,
  more: Ellipsis,
  copy: Copy,
  folder: Folder,
  layers: Layers,
  trash: Trash,
  undo: Undo2,
  plus: Plus,
  tag: Tag,
  message: MessageSquare,
} satisfies Record<string, LucideIconData>;

export type IconName = keyof typeof ICONS;
export const ICON_NAMES = Object.keys(ICONS) as IconName[];

export interface IconProps {
  name: IconName;
  size?: number;
  className?: string;
  strokeWidth?: number;
  /** Fills the drawing in the current colour (the heart of a like). */
  filled?: boolean;
  /** Turns once a second while waiting. */
  spin?: boolean;
  /** Makes the icon a labelled image instead of a hidden decoration. */
  label?: string;
}

/** A drawing's shapes as elements, nested shapes with them. */
function shapes(nodes: readonly LucideIconNode[]): ReactElement[] {
  return nodes.map(([tag, attributes, children]) => createElement(tag, attributes, ...(children ? shapes(children) : [])));
}

/** Each icon's shapes and the side of its square, made once: elements are never changed once
 * made, and the same ones go into every icon drawn with them. */
const DRAWINGS = Object.fromEntries(
  ICON_NAMES.map((name) => {
    const data: LucideIconData = ICONS[name];
    return [name, { side: data.size ?? 24, shapes: shapes(data.node) }];
  }),
) as Record<IconName, { side: number; shapes: ReactElement[] }>;

export function Icon({ name, size = 16, className, strokeWidth = 2, filled = false, spin = false, label }: IconProps) {
  const drawing = DRAWINGS[name];
  const classes = [spin ? "animate-spin motion-reduce:animate-none" : "", className ?? ""].filter(Boolean).join(" ");
  return (
    <svg
      xmlns="http://www.w3.org/2000/svg"
      width={size}
      height={size}
      viewBox={`0 0 ${drawing.side} ${drawing.side}`}
      fill={filled ? "currentColor" : "none"}
      stroke="currentColor"
      strokeWidth={strokeWidth}
      strokeLinecap="round"
      strokeLinejoin="round"
      className={classes || undefined}
      data-icon={name}
      focusable="false"
      {...(label ? { role: "img", "aria-label": label, "aria-hidden": false } : { "aria-hidden": true })}
    >
      {drawing.shapes}
    </svg>
  );
}
