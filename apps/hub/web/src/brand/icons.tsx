// The page's icon set: line icons on a 24 x 24 grid, stroked in the current text colour.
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
  type LucideIcon,
} from "lucide-react";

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
} satisfies Record<string, LucideIcon>;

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

export function Icon({ name, size = 16, className, strokeWidth = 2, filled = false, spin = false, label }: IconProps) {
  const Drawing = ICONS[name];
  const classes = [spin ? "animate-spin motion-reduce:animate-none" : "", className ?? ""].filter(Boolean).join(" ");
  return (
    <Drawing
      size={size}
      strokeWidth={strokeWidth}
      fill={filled ? "currentColor" : "none"}
      className={classes || undefined}
      data-icon={name}
      focusable="false"
      {...(label ? { role: "img", "aria-label": label, "aria-hidden": false } : { "aria-hidden": true })}
    />
  );
}
